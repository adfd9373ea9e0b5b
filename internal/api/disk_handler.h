#pragma once

#include "internal/api/router.h"
#include "internal/core/keyed_lock.h"
#include "internal/service/disk_service.h"
#include "internal/service/project_service.h"
#include "internal/service/resources_service.h"

namespace zarn::api {

// /api/v1/disk: users' disks (bearer) and the block-storage agent's list of disks and its
// reports (service token, under /bs/all).
class DiskHandler : public Mounter {
 public:
  DiskHandler(const service::DiskService& disks, const service::ResourcesService& resources,
              const service::ProjectService& projects)
      : disks_(disks), resources_(resources), projects_(projects) {}
  void Mount(Router& router) override;

 private:
  void create(Request& req, Response& res) const;
  void list(Request& req, Response& res) const;
  void get(Request& req, Response& res) const;
  void remove(Request& req, Response& res) const;
  void listForBlockStorage(Request& req, Response& res) const;
  void syncFromBlockStorage(Request& req, Response& res) const;

  const service::DiskService& disks_;
  const service::ResourcesService& resources_;
  const service::ProjectService& projects_;
  // Disk names are one namespace for the whole host, so every creation runs its checks and its
  // write while holding all of it.
  mutable KeyedLock creations_;
};

}  // namespace zarn::api
