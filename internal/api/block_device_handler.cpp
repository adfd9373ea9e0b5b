/*
 * Mounts the block-device routes. A GET on the root lists devices through writeListing, either in
 * full or one page at a time. A PUT to /_inventory replaces the stored inventory with the reported
 * list and answers 204. Malformed JSON gives 400, and service failures go through mapServiceError.
 */
#include "internal/api/block_device_handler.h"

#include <vector>

#include "internal/api/listing.h"
#include "internal/api/service_error.h"
#include "internal/domain/messages/common.h"

namespace zarn::api {

void BlockDeviceHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/block-device");
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
  r.put("/_inventory", [this](Request& req, Response& res) { replaceInventory(req, res); });
}

void BlockDeviceHandler::list(Request& req, Response& res) const {
  const Context& ctx = req.context();
  // writeListing chooses between the full-list and the paged callback; both capture ctx by
  // reference, which stays valid while req lives.
  writeListing(
      req, res, [&] { return devices_.List(ctx); },
      [&](const PageRequest& page) { return devices_.ListPage(ctx, page); });
}

void BlockDeviceHandler::replaceInventory(Request& req, Response& res) const {
  std::vector<domain::BlockDevice> reported;  // JSON null stays an empty inventory
  if (!decodeJSON(req, reported)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  // Nothing is written to res before this point, so an error here can still set any status.
  if (auto st = devices_.ReplaceInventory(req.context(), reported); !st)
    return mapServiceError(res, st.error());
  res.setStatus(204);  // the agent gets nothing back: no body, no Content-Type
}

}  // namespace zarn::api
