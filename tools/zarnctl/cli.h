#pragma once

namespace zarn::zarnctl {

// zarnctl as a whole; its exit status: 0 done, 1 refused by the server or failed, 2 a usage error.
int run(int argc, char** argv);

}  // namespace zarn::zarnctl
