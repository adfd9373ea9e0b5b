/*
 * Serves /api/v1/disk: create, list, get and delete for users, plus the agent's list and report
 * routes under /bs/all. Creation validates the decoded body first. It then holds the whole
 * creations_ lock while it checks capacity, checks that the name is free and writes the disk. The
 * other routes pass the request context and path or query values to DiskService and write its
 * result.
 */
#include "internal/api/disk_handler.h"

#include <string>

#include "internal/api/json_io.h"
#include "internal/api/project_lists.h"
#include "internal/api/service_error.h"
#include "internal/api/validate.h"
#include "internal/domain/messages/common.h"
#include "internal/domain/messages/disk.h"

namespace zarn::api {

void DiskHandler::Mount(Router& router) {
  // All six routes share this prefix. The access rules for each route are not set in this file.
  Router r = router.route("/api/v1/disk");
  r.post("/", [this](Request& req, Response& res) { create(req, res); });
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
  r.get("/{id}", [this](Request& req, Response& res) { get(req, res); });
  r.del("/{id}", [this](Request& req, Response& res) { remove(req, res); });
  r.get("/bs/all", [this](Request& req, Response& res) { listForBlockStorage(req, res); });
  r.put("/bs/all", [this](Request& req, Response& res) { syncFromBlockStorage(req, res); });
}

void DiskHandler::create(Request& req, Response& res) const {
  domain::Disk disk;
  // A body that fails to decode gets 400, with the decoder's own message added after the common
  // "invalid json" text.
  if (auto st = decodeJSON(req, disk); !st)
    return writeError(res, 400,
                      domain::textOf(domain::messages::common::kInvalidJSONBecause, {st.error().message()}));
  // Validation runs in a fixed order: name, then size, then pool id. All of it runs before the
  // lock is taken, so malformed input never waits behind other creations.
  if (auto st = ValidateDiskName(disk.Spec.Name); !st) return mapServiceError(res, st.error());
  if (auto st = ValidateDiskSize(disk.Spec.SizeGb); !st) return mapServiceError(res, st.error());
  if (auto st = ValidateTextLength("spec.poolId", disk.Spec.PoolID, kMaxIDBytes); !st)
    return mapServiceError(res, st.error());

  const Context& ctx = req.context();
  // Held until the disk is saved, so parallel creations cannot both find a name free. A wait
  // cut short by the request's end is answered like a failed read of the capacity check.
  auto scope = creations_.lockAll(ctx);
  // A failed lock is answered 409 with the error text in the response's language.
  if (!scope) return writeError(res, 409, scope.error().message(res.language()));
  // Capacity is checked before the name, so on a full host even a duplicate name is answered 409,
  // not 400.
  if (auto st = resources_.CheckCapacity(ctx); !st)
    return writeError(res, 409, st.error().message(res.language()));
  // The agent knows a volume by the disk's name alone: a name held in any project is taken.
  auto taken = disks_.NameTaken(ctx, disk.Spec.Name);
  // A failed name lookup goes through mapServiceError. Only a successful lookup that finds the
  // name taken gives the 400 below.
  if (!taken) return mapServiceError(res, taken.error());
  if (*taken)
    return writeError(res, 400, domain::textOf(domain::messages::disk::kNameTaken, {disk.Spec.Name}));
  // The write runs while scope is still held; the lock is released when the function returns. Pool
  // problems, such as a pool missing, unknown or not in DONE, come from Create after the name
  // check.
  writeResult(res, disks_.Create(ctx, disk));
}

void DiskHandler::list(Request& req, Response& res) const {
  const Context& ctx = req.context();
  // A missing poolId yields an empty string, so "?poolId=" and no parameter behave alike.
  const std::string poolID = req.query("poolId");
  // writeList receives both a full fetch and a paged fetch, plus projects_. The choice between
  // them is made inside writeList.
  writeList(
      req, res, [&] { return disks_.FindAllByPool(ctx, poolID); },
      [&](const PageRequest& page) { return disks_.FindPageByPool(ctx, poolID, page); }, projects_);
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
  // Any decode failure, including an empty body, gets the plain invalid-JSON message with no
  // detail, unlike create.
  if (!decodeJSON(req, reported)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  writeResult(res, disks_.SyncDisks(req.context(), reported));
}

}  // namespace zarn::api
