#pragma once

#include "internal/api/router.h"
#include "internal/core/keyed_lock.h"
#include "internal/service/project_service.h"
#include "internal/service/resources_service.h"
#include "internal/service/vm_service.h"

namespace zarn::api {

// /api/v1/vm: users' VMs (bearer) and the compute agent's list of twins and its reports
// (service token, under /compute/all).
class VMHandler : public Mounter {
 public:
  VMHandler(const service::VMService& vms, const service::ResourcesService& resources,
            const service::ProjectService& projects)
      : vms_(vms), resources_(resources), projects_(projects) {}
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
  const service::ResourcesService& resources_;
  const service::ProjectService& projects_;
  // Creations of one project (all of them for an administrator) run their checks one at a time.
  mutable KeyedLock creations_;
};

}  // namespace zarn::api
