#pragma once

#include "internal/api/router.h"
#include "internal/service/physical_volume_service.h"
#include "internal/service/storage_pool_service.h"

namespace zarn::api {

// /api/v1/storage-pool: pools and their volumes for every user (bearer; no project scoping), and
// the block-storage agent's list of pools and its reports (service token, under /bs/all).
class StoragePoolHandler : public Mounter {
 public:
  StoragePoolHandler(const service::StoragePoolService& pools, const service::PhysicalVolumeService& volumes)
      : pools_(pools), volumes_(volumes) {}
  void Mount(Router& router) override;

 private:
  void create(Request& req, Response& res) const;
  void list(Request& req, Response& res) const;
  void get(Request& req, Response& res) const;
  void extend(Request& req, Response& res) const;
  void reduce(Request& req, Response& res) const;
  void remove(Request& req, Response& res) const;
  void listPVs(Request& req, Response& res) const;
  void deletePV(Request& req, Response& res) const;
  void listForSync(Request& req, Response& res) const;
  void syncFromBlockstorage(Request& req, Response& res) const;

  const service::StoragePoolService& pools_;
  const service::PhysicalVolumeService& volumes_;
};

}  // namespace zarn::api
