#pragma once

#include "internal/api/router.h"
#include "internal/service/event_service.h"

namespace zarn::api {

// GET /api/v1/events (bearer): the newest journal entries the caller may see.
class EventHandler : public Mounter {
 public:
  explicit EventHandler(const service::EventService& events) : events_(events) {}
  void Mount(Router& router) override;

 private:
  void list(Request& req, Response& res) const;

  const service::EventService& events_;
};

}  // namespace zarn::api
