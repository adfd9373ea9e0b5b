/*
 * Assembles the API router: a fixed stack of stages, the health route and an optional metrics
 * route, then each group's own routes.
 */
#include "internal/api/new_router.h"

#include "internal/api/cors.h"
#include "internal/api/language.h"
#include "internal/api/recoverer.h"
#include "internal/api/request_id.h"
#include "internal/api/request_log.h"

namespace zarn::api {
namespace {

void healthz(Request&, Response& res) {
  res.setStatus(200);
  res.write("ok");
}

Handler scrape(const metrics::Metrics& metrics) {
  return [&metrics](Request&, Response& res) {
    res.setStatus(200);
    res.headers().set("Content-Type", metrics::Metrics::kContentType);
    res.setBody(metrics.scrape());
  };
}

}  // namespace

Router NewRouter(Middleware auth, const std::vector<Mounter*>& groups, metrics::Metrics* metrics) {
  // Without metrics, both the router and the request observer get a null pointer.
  metrics::RequestMetrics* requests = metrics ? &metrics->requests() : nullptr;
  Router router(requests);
  router.use(observeRequests(requests));
  router.use(recoverer);
  router.use(requestID);
  router.use(cors);
  router.use(answerInPreferredLanguage);
  // An empty auth is skipped, so no authentication stage runs.
  if (auth) router.use(std::move(auth));
  router.get("/healthz", healthz, Blocking::No);
  // A scrape reads the task queue from the database.
  if (metrics) router.get("/metrics", scrape(*metrics));
  // Groups mount last, after /healthz and /metrics.
  for (Mounter* group : groups) group->Mount(router);
  return router;
}

}  // namespace zarn::api
