/*
 * Mounts the block-storage agent's volume endpoints under a service-token group and hands each
 * request to the volume service.
 */
#include "internal/api/physical_volume_handler.h"

#include "internal/api/service_error.h"

namespace zarn::api {

void PhysicalVolumeHandler::Mount(Router& router) {
  // Both routes share this prefix, so "/all" is served at /api/v1/physical-volume/bs/all.
  Router agent = router.route("/api/v1/physical-volume/bs", Credential::ServiceToken);
  agent.get("/all", [this](Request& req, Response& res) { listForSync(req, res); });
  agent.put("/all", [this](Request& req, Response& res) { syncFromBlockstorage(req, res); });
}

void PhysicalVolumeHandler::listForSync(Request& req, Response& res) const {
  writeResult(res, volumes_.GetAllForSync(req.context()));
}

void PhysicalVolumeHandler::syncFromBlockstorage(Request& req, Response& res) const {
  // writeSynced passes the reported volumes, typed as domain::PhysicalVolume, on to SyncOwnedPVs.
  writeSynced<domain::PhysicalVolume>(req, res, [this](const Context& ctx, const auto& reported) {
    return volumes_.SyncOwnedPVs(ctx, reported);
  });
}

}  // namespace zarn::api
