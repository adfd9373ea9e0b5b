#include "internal/api/new_router.h"

#include "internal/api/cors.h"
#include "internal/api/recoverer.h"
#include "internal/api/request_id.h"

namespace zarn::api {
namespace {

void healthz(Request&, Response& res) {
  res.setStatus(200);
  res.write("ok");
}

}  // namespace

Router NewRouter(Middleware auth, const std::vector<Mounter*>& groups) {
  Router router;
  router.use(recoverer);
  router.use(requestID);
  router.use(cors);
  if (auth) router.use(std::move(auth));
  router.get("/healthz", healthz, Blocking::No);
  for (Mounter* group : groups) group->Mount(router);
  return router;
}

}  // namespace zarn::api
