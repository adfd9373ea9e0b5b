#include "internal/core/cpus.h"

#include <sched.h>

#include <cerrno>
#include <memory>

namespace zarn {

// The set is sized for CPU_SETSIZE first and grown on hosts with more CPUs, where the kernel
// refuses a smaller mask.
std::size_t usableCpus() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set.get()) == 0) return std::size_t(CPU_COUNT_S(size, set.get()));
    if (errno != EINVAL) break;
  }
  return 1;  // the process runs somewhere
}

}  // namespace zarn
