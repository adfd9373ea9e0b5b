/*
 * Serves GET /api/v1/events. The handler passes writeList both the full fetch and the paged fetch
 * of journal entries, plus projects_, and writeList writes the answer.
 */
#include "internal/api/event_handler.h"

#include "internal/api/json_io.h"
#include "internal/api/project_lists.h"
#include "internal/api/service_error.h"

namespace zarn::api {

void EventHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/events");
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
}

void EventHandler::list(Request& req, Response& res) const {
  const Context& ctx = req.context();
  writeList(
      req, res, [&] { return events_.FindAll(ctx); },
      [&](const PageRequest& page) { return events_.FindPage(ctx, page); }, projects_);
}

}  // namespace zarn::api
