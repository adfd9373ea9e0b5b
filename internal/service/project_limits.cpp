/*
 * Checks a project's held count against its limit and builds a refusal in Russian and English.
 * withinProjectLimit passes on a failed count unchanged. It then picks the limit and noun for the
 * counted kind. Once the count has reached that limit, it returns an error with ErrProjectLimit as
 * cause, its message filled with the limit and the noun declined for it.
 */
#include "internal/service/project_limits.h"

#include <string>
#include <string_view>

#include "internal/domain/messages/resources.h"

namespace zarn::service {

const Error ErrProjectLimit("project limit reached", ErrorKind::Conflict);

namespace {

using namespace domain::messages::resources;

struct Noun {
  const domain::Message& one;   // after "не более 1", "21", …; after "1" in English
  const domain::Message& many;  // after every other number
};

// Russian takes the singular genitive after numbers ending in 1 but 11, English after 1 alone.
domain::Text counted(const Noun& noun, int64_t n) {
  // For example, 21 takes the singular form and 11 the plural; for 1 both languages take the
  // singular, and for 2 both take the plural.
  const bool russianOne = n % 10 == 1 && n % 100 != 11;
  return {std::string(russianOne ? noun.one.russian : noun.many.russian),
          std::string(n == 1 ? noun.one.english : noun.many.english)};
}

}  // namespace

Status withinProjectLimit(const Result<int64_t>& held, const ProjectLimits& limits, Counted what) {
  if (!held) return fail(held.error());
  // Attachments breaks out of the switch to the final return, which also covers any value the
  // cases do not list.
  const auto [limit, noun] = [&]() -> std::pair<int64_t, Noun> {
    switch (what) {
      case Counted::VMs:
        return {limits.VMs, {kVMsOne, kVMsMany}};
      case Counted::Disks:
        return {limits.Disks, {kDisksOne, kDisksMany}};
      case Counted::Attachments:
        break;
    }
    return {limits.Attachments, {kAttachmentsOne, kAttachmentsMany}};
  }();
  // Reaching the limit refuses: with a limit of 5, holding 4 passes and holding 5 fails.
  if (*held < limit) return {};
  const std::string n = std::to_string(limit);
  // The noun agrees with the limit, not with the held count.
  const domain::Text nouns = counted(noun, limit);
  return fail(Error::withCause(domain::fill(kProjectLimit.russian, {n, nouns.russian}),
                               domain::fill(kProjectLimit.english, {n, nouns.english}), ErrProjectLimit));
}

}  // namespace zarn::service
