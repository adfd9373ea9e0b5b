#include "internal/api/event_handler.h"

#include "internal/api/project_lists.h"

namespace zarn::api {

void EventHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/events");
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
}

void EventHandler::list(Request& req, Response& res) const {
  writeList(req, res, events_.FindAll(req.context()), projects_);
}

}  // namespace zarn::api
