#include "tools/zarnctl/owners.h"

#include "internal/domain/user.h"
#include "internal/domain/vocabulary.h"

namespace zarn::ctl {

std::string ownedListPath(const Api& api, const GlobalOptions& options, const std::string& path) {
  if (options.json()) return path;
  // A caller whose role cannot be read gets the plain list, which every caller may read.
  auto me = api.get<domain::User>("/api/v1/auth/me");
  if (!me || me->Role != domain::RoleAdmin) return path;
  return path + (path.find('?') == std::string::npos ? "?" : "&") + "withProject=true";
}

}  // namespace zarn::ctl
