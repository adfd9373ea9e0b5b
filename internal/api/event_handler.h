#pragma once

#include "internal/api/router.h"
#include "internal/service/event_service.h"
#include "internal/service/project_service.h"

namespace zarn::api {

// GET /api/v1/events (bearer): the newest journal entries the caller may see.
class EventHandler : public Mounter {
 public:
  EventHandler(const service::EventService& events, const service::ProjectService& projects)
      : events_(events), projects_(projects) {}
  void Mount(Router& router) override;

 private:
  void list(Request& req, Response& res) const;

  const service::EventService& events_;
  const service::ProjectService& projects_;
};

}  // namespace zarn::api
