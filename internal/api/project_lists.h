#pragma once

#include <vector>

#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/api/service_error.h"
#include "internal/service/project_service.h"

namespace zarn::api {

// Whether a list request asks for each record's project: `withProject=true`. Without it, or
// with any other value, a list is answered as it always was.
bool wantsProjects(const Request& req);

// Answers a list as writeResult does; asked for (wantsProjects), each record names its project.
template <typename Record>
void writeList(Request& req, Response& res, Result<std::vector<Record>> records,
               const service::ProjectService& projects) {
  if (records && wantsProjects(req)) {
    if (auto st = projects.AddProjects(req.context(), *records); !st) return mapServiceError(res, st.error());
  }
  writeResult(res, records);
}

}  // namespace zarn::api
