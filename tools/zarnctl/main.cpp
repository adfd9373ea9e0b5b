#include "tools/zarnctl/cli.h"

int main(int argc, char** argv) { return zarn::ctl::run(argc, argv); }
