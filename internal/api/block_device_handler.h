#pragma once

#include "internal/api/router.h"
#include "internal/service/block_device_service.h"

namespace zarn::api {

// /api/v1/block-device: the host's devices for every user (bearer), and the block-storage
// agent's inventory report (service token, /_inventory).
class BlockDeviceHandler : public Mounter {
 public:
  explicit BlockDeviceHandler(const service::BlockDeviceService& devices) : devices_(devices) {}
  void Mount(Router& router) override;

 private:
  void list(Request& req, Response& res) const;
  void replaceInventory(Request& req, Response& res) const;

  const service::BlockDeviceService& devices_;
};

}  // namespace zarn::api
