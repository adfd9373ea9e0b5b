/*
 * The entry point passes the arguments to run and exits with its status.
 */
#include "tools/zarnctl/cli.h"

int main(int argc, char** argv) { return zarn::zarnctl::run(argc, argv); }
