#include "internal/api/event_handler.h"

#include "internal/api/json_io.h"
#include "internal/api/service_error.h"

namespace zarn::api {

void EventHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/events", Credential::Bearer);
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
}

void EventHandler::list(Request& req, Response& res) const {
  auto events = events_.FindAll(req.context());
  if (!events) return mapServiceError(res, events.error());
  writeJSON(res, 200, *events);
}

}  // namespace zarn::api
