#pragma once

#include "internal/api/router.h"
#include "internal/service/physical_volume_service.h"

namespace zarn::api {

// /api/v1/physical-volume: the block-storage agent's list of volumes and its reports (service
// token, under /bs/all). Users reach volumes through their pool.
class PhysicalVolumeHandler : public Mounter {
 public:
  explicit PhysicalVolumeHandler(const service::PhysicalVolumeService& volumes) : volumes_(volumes) {}
  void Mount(Router& router) override;

 private:
  void listForSync(Request& req, Response& res) const;
  void syncFromBlockstorage(Request& req, Response& res) const;

  const service::PhysicalVolumeService& volumes_;
};

}  // namespace zarn::api
