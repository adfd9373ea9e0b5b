#pragma once

#include "internal/api/router.h"
#include "internal/service/disk_service.h"

namespace zarn::api {

// /api/v1/disk: users' disks (bearer) and the block-storage agent's list of disks and its
// reports (service token, under /bs/all).
class DiskHandler : public Mounter {
 public:
  explicit DiskHandler(const service::DiskService& disks) : disks_(disks) {}
  void Mount(Router& router) override;

 private:
  void create(Request& req, Response& res) const;
  void list(Request& req, Response& res) const;
  void get(Request& req, Response& res) const;
  void remove(Request& req, Response& res) const;
  void listForBlockStorage(Request& req, Response& res) const;
  void syncFromBlockStorage(Request& req, Response& res) const;

  const service::DiskService& disks_;
};

}  // namespace zarn::api
