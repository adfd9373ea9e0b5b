#include "internal/service/resources_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "internal/core/cpus.h"
#include "internal/core/file.h"
#include "internal/domain/time_format.h"
#include "internal/domain/vocabulary.h"

namespace zarn::service {

namespace {

constexpr double kCapacityShare = 0.8;
constexpr int64_t kFallbackMemoryMb = 8192;
constexpr int64_t kDefaultCpuPercent = 100;

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinInt64 = std::numeric_limits<int64_t>::min();

// VM sizes are not bounded where they are accepted: sums and differences stop at the ends of the
// int64 range rather than wrap round into figures under the limit.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? kMaxInt64 : kMinInt64;
}

int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t difference;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? kMaxInt64 : kMinInt64;
}

// Truncation toward zero, held within the int64 range, where the plain conversion is undefined.
int64_t truncateToInt64(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value)) return 0;
  if (value >= kTwoTo63) return kMaxInt64;
  if (value < -kTwoTo63) return kMinInt64;
  return static_cast<int64_t>(value);
}

// The n-th (from 0) run of non-blank characters of `text`.
std::optional<std::string_view> field(std::string_view text, std::size_t n) {
  constexpr std::string_view blanks = " \t\n\v\f\r";
  std::size_t start = text.find_first_not_of(blanks);
  for (; start != std::string_view::npos; start = text.find_first_not_of(blanks, start)) {
    const std::size_t end = std::min(text.find_first_of(blanks, start), text.size());
    if (n-- == 0) return text.substr(start, end - start);
    start = end;
  }
  return std::nullopt;
}

// The whole of `text` as a number; an absent text does not parse.
template <typename Number>
std::optional<Number> parseWhole(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  Number value{};
  const char* end = text->data() + text->size();
  auto [stop, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

domain::AvailableResources computeAvailable(int64_t totalCores, int64_t totalMemoryMb,
                                            const domain::AllocatedResources& allocated) {
  const int64_t cpuLimit = truncateToInt64(double(totalCores) * kCapacityShare);
  const int64_t memoryLimit = truncateToInt64(double(totalMemoryMb) * kCapacityShare);
  const int64_t cores = allocated.AllocatedCpuCores;
  const int64_t memory = allocated.AllocatedMemoryMb;

  domain::AvailableResources available;
  available.AvailableCpuCores = std::max<int64_t>(0, saturatingSub(cpuLimit, cores));
  available.AvailableMemoryMb = std::max<int64_t>(0, saturatingSub(memoryLimit, memory));
  // Relative to the limits: 100 means the line is reached.
  available.CPUUsagePercent = cpuLimit > 0 ? double(cores) / double(cpuLimit) * 100 : 0;
  available.MemoryUsagePercent = memoryLimit > 0 ? double(memory) / double(memoryLimit) * 100 : 0;
  available.CapacityExceeded = available.AvailableCpuCores == 0 || available.AvailableMemoryMb == 0;
  return available;
}

}  // namespace

HostProbe currentHost() { return HostProbe{.CpuCores = int64_t(usableCpus())}; }

Result<domain::ResourceInfo> ResourcesService::GetResourceInfo(const Context& ctx) const {
  auto principal = domain::requirePrincipal(ctx);
  if (!principal) return fail(principal.error());
  domain::ResourceInfo info;
  info.SystemResources = computeSystemResources();
  auto allocated = computeAllocated(ctx, *principal);
  if (!allocated) return fail(allocated.error());
  info.AllocatedResources = *allocated;
  info.AvailableResources =
      computeAvailable(info.SystemResources.TotalCpuCores, info.SystemResources.TotalMemoryMb, *allocated);
  info.Timestamp = domain::formatTime(now());
  return info;
}

Status ResourcesService::CheckCapacity(const Context& ctx) const {
  auto info = GetResourceInfo(ctx);
  if (!info) return fail(Error::ofKind(ErrorKind::Capacity, info.error()));
  if (info->AvailableResources.CapacityExceeded) return fail(domain::CapacityExceededError);
  return {};
}

domain::SystemResources ResourcesService::computeSystemResources() const {
  return {host_.CpuCores, readTotalMemoryMb(), readSystemLoad()};
}

// MemTotal in kilobytes, as megabytes; the first such line that parses counts.
int64_t ResourcesService::readTotalMemoryMb() const {
  auto text = readFile(host_.MeminfoPath);
  if (!text) return kFallbackMemoryMb;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.starts_with("MemTotal:")) continue;
    auto kilobytes = parseWhole<int64_t>(field(line, 1));
    if (kilobytes) return *kilobytes / 1024;
  }
  return kFallbackMemoryMb;
}

// The one-minute load average. A value with no JSON form (nan, inf) counts as unreadable.
double ResourcesService::readSystemLoad() const {
  auto text = readFile(host_.LoadavgPath);
  if (!text) return 0;
  auto load = parseWhole<double>(field(*text, 0));
  if (!load || !std::isfinite(*load)) return 0;
  return *load;
}

Result<domain::AllocatedResources> ResourcesService::computeAllocated(
    const Context& ctx, const domain::Principal& principal) const {
  // An administrator counts what the agent runs; a user counts every VM it asked for, including
  // those not yet handed to the agent and those being deleted.
  // A user's visible VMs are exactly those of its project, read off the index.
  auto rows = principal.IsAdmin()
                  ? vmRepo_.FindAllByKind(ctx, domain::KindComputeVM)
                  : vmRepo_.FindAllByKindAndProject(ctx, domain::KindVM, principal.ProjectID());
  if (!rows) return fail(rows.error());

  domain::AllocatedResources allocated;
  double cores = 0;
  // A negative size or share takes nothing: it must not give room back for the next creation.
  const auto taken = [](int64_t size) { return std::max<int64_t>(size, 0); };
  for (const auto& row : *rows) {
    const int64_t percent = taken(row.SpecPercent.value_or(kDefaultCpuPercent));
    cores += double(taken(row.SpecCPU)) * (double(percent) / 100);
    allocated.AllocatedMemoryMb = saturatingAdd(allocated.AllocatedMemoryMb, taken(row.SpecMemory));
    if (row.Phase == domain::PhaseDone) ++allocated.ActiveVMs;
    ++allocated.TotalVMs;
  }
  allocated.AllocatedCpuCores = truncateToInt64(cores);
  return allocated;
}

}  // namespace zarn::service
