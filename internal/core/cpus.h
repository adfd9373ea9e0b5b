#pragma once

#include <cstddef>

namespace zarn {

// The number of CPUs this process may run on (its affinity set), at least 1.
std::size_t usableCpus();

}  // namespace zarn
