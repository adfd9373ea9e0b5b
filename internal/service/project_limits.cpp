#include "internal/service/project_limits.h"

#include <string>
#include <string_view>

namespace zarn::service {

const Error ErrProjectLimit("project limit reached", ErrorKind::Conflict);

namespace {

struct Noun {
  std::string_view one;   // the genitive after "не более 1", "21", …
  std::string_view many;  // after every other number
};

std::string_view genitive(const Noun& noun, int64_t n) {
  return n % 10 == 1 && n % 100 != 11 ? noun.one : noun.many;
}

}  // namespace

Status withinProjectLimit(const Result<int64_t>& held, const ProjectLimits& limits, Counted what) {
  if (!held) return fail(held.error());
  const auto [limit, noun] = [&]() -> std::pair<int64_t, Noun> {
    switch (what) {
      case Counted::VMs:
        return {limits.VMs, {"ВМ", "ВМ"}};
      case Counted::Disks:
        return {limits.Disks, {"диска", "дисков"}};
      case Counted::Attachments:
        break;
    }
    return {limits.Attachments, {"подключения диска", "подключений дисков"}};
  }();
  if (*held < limit) return {};
  return fail(Error::withCause(
      "Превышен лимит проекта: не более " + std::to_string(limit) + " " + std::string(genitive(noun, limit)),
      ErrProjectLimit));
}

}  // namespace zarn::service
