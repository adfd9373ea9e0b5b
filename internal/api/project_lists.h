#pragma once

#include <vector>

#include "internal/api/listing.h"
#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/service/project_service.h"

namespace zarn::api {

// Whether a list request asks for each record's project: `withProject=true`. Without it, or
// with any other value, a list is answered as it always was.
bool wantsProjects(const Request& req);

// Answers a listing route as writeListing does; asked for (wantsProjects), each record of the
// whole listing or of the page names its project.
template <typename Whole, typename Paged>
void writeList(Request& req, Response& res, Whole whole, Paged paged,
               const service::ProjectService& projects) {
  const bool withProjects = wantsProjects(req);
  writeListing(req, res, whole, paged, [&]<typename Record>(std::vector<Record>& records) -> Status {
    if (!withProjects) return {};
    return projects.AddProjects(req.context(), records);
  });
}

}  // namespace zarn::api
