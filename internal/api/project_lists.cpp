/*
 * Reads the withProject flag; only the exact lowercase "true" turns it on.
 */
#include "internal/api/project_lists.h"

namespace zarn::api {

bool wantsProjects(const Request& req) { return req.query("withProject") == "true"; }

}  // namespace zarn::api
