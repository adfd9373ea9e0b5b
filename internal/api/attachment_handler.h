#pragma once

#include "internal/api/router.h"
#include "internal/service/attachment_service.h"
#include "internal/service/project_service.h"

namespace zarn::api {

// /api/v1/attachment: users attach disks to VMs, list, read and detach them (bearer); the compute
// agent reads the twins and reports on them (service token, under /compute/all). Every rule lies
// in the service.
class AttachmentHandler : public Mounter {
 public:
  AttachmentHandler(const service::AttachmentService& attachments, const service::ProjectService& projects)
      : attachments_(attachments), projects_(projects) {}
  void Mount(Router& router) override;

 private:
  void create(Request& req, Response& res) const;
  void list(Request& req, Response& res) const;
  void get(Request& req, Response& res) const;
  void remove(Request& req, Response& res) const;
  void listCompute(Request& req, Response& res) const;
  void updateComputeBatch(Request& req, Response& res) const;

  const service::AttachmentService& attachments_;
  const service::ProjectService& projects_;
};

}  // namespace zarn::api
