#pragma once

#include "internal/api/router.h"
#include "internal/service/resources_service.h"

namespace zarn::api {

// GET /api/v1/resources (bearer): the host's capacity and the caller's share of it, as the full
// record and as three flat summaries under /available, /allocated and /system.
class ResourcesHandler : public Mounter {
 public:
  explicit ResourcesHandler(const service::ResourcesService& resources) : resources_(resources) {}
  void Mount(Router& router) override;

 private:
  void getAll(Request& req, Response& res) const;
  void available(Request& req, Response& res) const;
  void allocated(Request& req, Response& res) const;
  void system(Request& req, Response& res) const;

  const service::ResourcesService& resources_;
};

}  // namespace zarn::api
