#include "internal/api/vm_handler.h"

#include <string>

#include "internal/api/json_io.h"
#include "internal/api/project_lists.h"
#include "internal/api/service_error.h"
#include "internal/api/validate.h"
#include "internal/domain/messages/common.h"

namespace zarn::api {

void VMHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/vm", Credential::Bearer);
  r.post("/", [this](Request& req, Response& res) { create(req, res); });
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
  r.put("/", [this](Request& req, Response& res) { update(req, res); });
  r.get("/{id}", [this](Request& req, Response& res) { get(req, res); });
  r.del("/{id}", [this](Request& req, Response& res) { remove(req, res); });
  Router agent = r.route("/compute", Credential::ServiceToken);
  agent.get("/all", [this](Request& req, Response& res) { listCompute(req, res); });
  agent.put("/all", [this](Request& req, Response& res) { updateComputeBatch(req, res); });
}

void VMHandler::create(Request& req, Response& res) const {
  domain::VM vm;
  if (auto st = decodeJSON(req, vm); !st)
    return writeError(res, 400,
                      domain::textOf(domain::messages::common::kInvalidJSONBecause, {st.error().message()}));
  if (auto st = ValidateVMName(vm.Spec.Name); !st) return mapServiceError(res, st.error());
  if (auto st = ValidateVMSpec(vm.Spec); !st) return mapServiceError(res, st.error());
  writeResult(res, vms_.Create(req.context(), vm));
}

void VMHandler::list(Request& req, Response& res) const {
  const Context& ctx = req.context();
  writeList(
      req, res, [&] { return vms_.FindAll(ctx); },
      [&](const PageRequest& page) { return vms_.FindPage(ctx, page); }, projects_);
}

void VMHandler::get(Request& req, Response& res) const {
  writeResult(res, vms_.GetVM(req.context(), req.pathParam("id")));
}

void VMHandler::update(Request& req, Response& res) const {
  domain::VM vm;
  if (!decodeJSON(req, vm)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  if (auto st = ValidateVMUpdate(vm.Status); !st) return mapServiceError(res, st.error());
  writeResult(res, vms_.UpdateVM(req.context(), vm));
}

void VMHandler::remove(Request& req, Response& res) const {
  writeResult(res, vms_.Delete(req.context(), req.pathParam("id")));
}

void VMHandler::listCompute(Request& req, Response& res) const {
  writeResult(res, vms_.GetAllComputeVMs(req.context()));
}

void VMHandler::updateComputeBatch(Request& req, Response& res) const {
  std::vector<domain::VM> reported;  // JSON null stays an empty report
  if (!decodeJSON(req, reported)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  writeResult(res, vms_.UpdateComputeVMsBatch(req.context(), reported));
}

}  // namespace zarn::api
