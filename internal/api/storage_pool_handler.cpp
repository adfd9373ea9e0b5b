/*
 * Serves the storage-pool endpoints: Mount binds each path and method to a member function, and
 * each one decodes the JSON body through a field table, validates it, calls the pool or volume
 * service with the path's "id" and "pvId", and answers through writeResult, writeListing or
 * writeSynced. Service errors reach the client through mapServiceError, except a not-found while
 * creating, which is answered 400. The handlers read the services and keep no state of their own.
 */
#include "internal/api/storage_pool_handler.h"

#include <string>
#include <vector>

#include "internal/api/listing.h"
#include "internal/api/service_error.h"
#include "internal/api/validate.h"
#include "internal/domain/messages/common.h"
#include "internal/json/fields.h"

namespace zarn::api {

namespace {

// Field names are the JSON keys given in kCreateFields, not the member names.
struct createPoolRequest {
  std::string Name;
  std::string Type;  // empty means "lvm"
  std::vector<std::string> InitialPvs;
};

struct extendRequest {
  std::vector<std::string> Pvs;
};

struct reduceRequest {
  std::string PvID;
};

// Each member binds a JSON key to a struct field; the first argument names the type in decoding
// errors.
constexpr auto kCreateFields =
    json::fields("createPoolRequest", json::member("name", &createPoolRequest::Name),
                 json::member("type", &createPoolRequest::Type),
                 json::member("initialPvs", &createPoolRequest::InitialPvs));
constexpr auto kExtendFields = json::fields("extendRequest", json::member("pvs", &extendRequest::Pvs));
constexpr auto kReduceFields = json::fields("reduceRequest", json::member("pvId", &reduceRequest::PvID));

// decodeJSON reaches these overloads by argument type, one for each request body.
Status decode(const json::Value& v, createPoolRequest& r) { return kCreateFields.read(v, r); }
Status decode(const json::Value& v, extendRequest& r) { return kExtendFields.read(v, r); }
Status decode(const json::Value& v, reduceRequest& r) { return kReduceFields.read(v, r); }

constexpr std::string_view kDefaultPoolType = "lvm";

}  // namespace

// "/" registered with POST and GET answers both the bare prefix and the prefix followed by "/". A
// literal is tried before "{id}", so "/bs/all" reaches the sync routes while "/bs" alone is taken
// as a pool id.
void StoragePoolHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/storage-pool");
  r.post("/", [this](Request& req, Response& res) { create(req, res); });
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
  r.get("/{id}", [this](Request& req, Response& res) { get(req, res); });
  r.post("/{id}:extend", [this](Request& req, Response& res) { extend(req, res); });
  r.post("/{id}:reduce", [this](Request& req, Response& res) { reduce(req, res); });
  r.del("/{id}", [this](Request& req, Response& res) { remove(req, res); });
  r.get("/{id}/physical-volume", [this](Request& req, Response& res) { listPVs(req, res); });
  r.del("/{id}/physical-volume/{pvId}", [this](Request& req, Response& res) { deletePV(req, res); });
  r.get("/bs/all", [this](Request& req, Response& res) { listForSync(req, res); });
  r.put("/bs/all", [this](Request& req, Response& res) { syncFromBlockstorage(req, res); });
}

// Validation runs name, then type, then initialPvs, and the first failure answers; a body that
// does not decode gets 400 with the decoder's reason in the text.
void StoragePoolHandler::create(Request& req, Response& res) const {
  createPoolRequest body;
  if (auto st = decodeJSON(req, body); !st)
    return writeError(res, 400,
                      domain::textOf(domain::messages::common::kInvalidJSONBecause, {st.error().message()}));
  if (auto st = ValidatePoolName(body.Name); !st) return mapServiceError(res, st.error());
  if (auto st = ValidateTextLength("type", body.Type, kMaxPoolTypeBytes); !st)
    return mapServiceError(res, st.error());
  if (auto st = ValidateStableIDs("initialPvs", body.InitialPvs); !st)
    return mapServiceError(res, st.error());

  domain::StoragePoolSpec spec;
  spec.Name = body.Name;
  // An absent or empty "type" is stored as "lvm", so the service never sees an empty type.
  spec.Type = body.Type.empty() ? std::string(kDefaultPoolType) : body.Type;
  spec.InitialPVs = body.InitialPvs;
  auto pool = pools_.Create(req.context(), spec);
  // Here a device that names nothing is the caller's mistake, not a missing resource.
  if (!pool && is(pool.error(), ErrorKind::NotFound))
    return writeError(res, 400, pool.error().message(res.language()));
  writeResult(res, pool, 201);
}

void StoragePoolHandler::list(Request& req, Response& res) const {
  const Context& ctx = req.context();
  writeListing(
      req, res, [&] { return pools_.FindAll(ctx); },
      [&](const PageRequest& page) { return pools_.FindPage(ctx, page); });
}

void StoragePoolHandler::get(Request& req, Response& res) const {
  writeResult(res, pools_.GetByID(req.context(), req.pathParam("id")));
}

// Unlike create, a body that fails to decode gets the fixed invalid-JSON text without the
// decoder's reason.
void StoragePoolHandler::extend(Request& req, Response& res) const {
  extendRequest body;
  if (!decodeJSON(req, body)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  if (auto st = ValidateStableIDs("pvs", body.Pvs); !st) return mapServiceError(res, st.error());
  writeResult(res, pools_.Extend(req.context(), req.pathParam("id"), body.Pvs), 202);
}

// pvId is checked only for length against kMaxIDBytes, while extend's pvs go through
// ValidateStableIDs.
void StoragePoolHandler::reduce(Request& req, Response& res) const {
  reduceRequest body;
  if (!decodeJSON(req, body)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  if (auto st = ValidateTextLength("pvId", body.PvID, kMaxIDBytes); !st)
    return mapServiceError(res, st.error());
  writeResult(res, pools_.Reduce(req.context(), req.pathParam("id"), body.PvID), 202);
}

void StoragePoolHandler::remove(Request& req, Response& res) const {
  writeResult(res, pools_.Delete(req.context(), req.pathParam("id")), 202);
}

void StoragePoolHandler::listPVs(Request& req, Response& res) const {
  const Context& ctx = req.context();
  const std::string_view poolID = req.pathParam("id");
  writeListing(
      req, res, [&] { return volumes_.ListByPool(ctx, poolID); },
      [&](const PageRequest& page) { return volumes_.ListPageByPool(ctx, poolID, page); });
}

// DELETE on a pool's physical volume calls the same Reduce as POST ":reduce", with the volume
// taken from the path rather than the body.
void StoragePoolHandler::deletePV(Request& req, Response& res) const {
  writeResult(res, pools_.Reduce(req.context(), req.pathParam("id"), req.pathParam("pvId")), 202);
}

void StoragePoolHandler::listForSync(Request& req, Response& res) const {
  writeResult(res, pools_.GetAllForSync(req.context()));
}

// writeSynced decodes the body as a list of pools, where JSON null is an empty one, and answers
// with how many were reported, not how many changed.
void StoragePoolHandler::syncFromBlockstorage(Request& req, Response& res) const {
  writeSynced<domain::StoragePool>(req, res, [this](const Context& ctx, const auto& reported) {
    return pools_.SyncOwnedPools(ctx, reported);
  });
}

}  // namespace zarn::api
