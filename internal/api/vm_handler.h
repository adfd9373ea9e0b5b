#pragma once

#include "internal/api/router.h"
#include "internal/service/project_service.h"
#include "internal/service/vm_service.h"

namespace zarn::api {

// /api/v1/vm: users' VMs (bearer) and the compute agent's list of twins and its reports
// (service token, under /compute/all).
class VMHandler : public Mounter {
 public:
  VMHandler(const service::VMService& vms, const service::ProjectService& projects)
      : vms_(vms), projects_(projects) {}
  void Mount(Router& router) override;

 private:
  void create(Request& req, Response& res) const;
  void list(Request& req, Response& res) const;
  void get(Request& req, Response& res) const;
  void update(Request& req, Response& res) const;
  void remove(Request& req, Response& res) const;
  void listCompute(Request& req, Response& res) const;
  void updateComputeBatch(Request& req, Response& res) const;

  const service::VMService& vms_;
  const service::ProjectService& projects_;
};

}  // namespace zarn::api
