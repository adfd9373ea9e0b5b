#include "internal/api/disk_handler.h"

#include <string>

#include "internal/api/json_io.h"
#include "internal/api/service_error.h"
#include "internal/api/validate.h"

namespace zarn::api {

void DiskHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/disk", Credential::Bearer);
  r.post("/", [this](Request& req, Response& res) { create(req, res); });
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
  r.get("/{id}", [this](Request& req, Response& res) { get(req, res); });
  r.del("/{id}", [this](Request& req, Response& res) { remove(req, res); });
  Router agent = r.route("/bs", Credential::ServiceToken);
  agent.get("/all", [this](Request& req, Response& res) { listForBlockStorage(req, res); });
  agent.put("/all", [this](Request& req, Response& res) { syncFromBlockStorage(req, res); });
}

void DiskHandler::create(Request& req, Response& res) const {
  domain::Disk disk;
  if (auto st = decodeJSON(req, disk); !st)
    return writeError(res, 400, "invalid json: " + st.error().message());
  if (auto st = ValidateDiskName(disk.Spec.Name); !st) return writeError(res, 400, st.error().message());
  if (auto st = ValidateDiskSize(disk.Spec.SizeGb); !st) return writeError(res, 400, st.error().message());
  if (auto st = ValidateTextLength("spec.poolId", disk.Spec.PoolID, kMaxIDBytes); !st)
    return writeError(res, 400, st.error().message());
  writeResult(res, disks_.Create(req.context(), disk));
}

void DiskHandler::list(Request& req, Response& res) const {
  writeResult(res, disks_.FindAllByPool(req.context(), req.query("poolId")));
}

void DiskHandler::get(Request& req, Response& res) const {
  writeResult(res, disks_.GetDiskByID(req.context(), req.pathParam("id")));
}

void DiskHandler::remove(Request& req, Response& res) const {
  writeResult(res, disks_.Delete(req.context(), req.pathParam("id")));
}

void DiskHandler::listForBlockStorage(Request& req, Response& res) const {
  writeResult(res, disks_.GetAllBlockStorageDisks(req.context()));
}

void DiskHandler::syncFromBlockStorage(Request& req, Response& res) const {
  std::vector<domain::Disk> reported;  // JSON null stays an empty report
  if (!decodeJSON(req, reported)) return writeError(res, 400, "invalid json");
  writeResult(res, disks_.SyncDisks(req.context(), reported));
}

}  // namespace zarn::api
