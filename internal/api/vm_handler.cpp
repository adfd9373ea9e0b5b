/*
 * Serves the VM routes: each handler decodes and checks a request, hands it to the VM service and
 * writes the service's result or error. Creation has the most steps: body checks, then a
 * per-project creation lock, a capacity check, a case-insensitive name check over the project's
 * VMs, and only then the save, so the lock covers everything up to the write. Updates and the
 * agent's batch reports go to the service right after decoding, the update after its own field
 * check.
 */
#include "internal/api/vm_handler.h"

#include <algorithm>
#include <string>

#include "internal/api/creation_scope.h"
#include "internal/api/json_io.h"
#include "internal/api/project_lists.h"
#include "internal/api/service_error.h"
#include "internal/api/validate.h"
#include "internal/domain/messages/common.h"
#include "internal/domain/messages/vm.h"
#include "internal/json/fold.h"

namespace zarn::api {

namespace {

// Names are compared under Unicode simple case folding: Web1 and web1 are one name.
bool nameTaken(const std::vector<domain::VM>& vms, std::string_view name) {
  return std::any_of(vms.begin(), vms.end(),
                     [name](const domain::VM& vm) { return json::equalFold(vm.Spec.Name, name); });
}

}  // namespace

// Every handler is bound under /api/v1/vm; /compute/all has two segments and so is not taken as an
// {id}, while /api/v1/vm/compute is taken as one and answers 404.
void VMHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/vm");
  r.post("/", [this](Request& req, Response& res) { create(req, res); });
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
  r.put("/", [this](Request& req, Response& res) { update(req, res); });
  r.get("/{id}", [this](Request& req, Response& res) { get(req, res); });
  r.del("/{id}", [this](Request& req, Response& res) { remove(req, res); });
  r.get("/compute/all", [this](Request& req, Response& res) { listCompute(req, res); });
  r.put("/compute/all", [this](Request& req, Response& res) { updateComputeBatch(req, res); });
}

void VMHandler::create(Request& req, Response& res) const {
  domain::VM vm;
  if (auto st = decodeJSON(req, vm); !st)
    return writeError(res, 400,
                      domain::textOf(domain::messages::common::kInvalidJSONBecause, {st.error().message()}));
  // Name and spec checks come before the lock, so an invalid body never waits for it or takes it;
  // mapServiceError answers these refusals with 400 and the check's message.
  if (auto st = ValidateVMName(vm.Spec.Name); !st) return mapServiceError(res, st.error());
  if (auto st = ValidateVMSpec(vm.Spec); !st) return mapServiceError(res, st.error());

  const Context& ctx = req.context();
  // Held until the VM is saved, so parallel creations cannot all pass the checks below. A wait
  // cut short by the request's end is answered like a failed read of the capacity check.
  auto scope = lockCreationScope(creations_, ctx);
  if (!scope) return writeError(res, 409, scope.error().message(res.language()));
  // A full share answers 409 before the name check, so a duplicate name on a full project gets the
  // capacity refusal.
  if (auto st = resources_.CheckCapacity(ctx); !st)
    return writeError(res, 409, st.error().message(res.language()));
  auto existing = vms_.FindAll(ctx);
  if (!existing) return mapServiceError(res, existing.error());
  if (nameTaken(*existing, vm.Spec.Name)) {
    return writeError(res, 400, domain::textOf(domain::messages::vm::kNameTaken, {vm.Spec.Name}));
  }
  // The scope is still held here, through the write, so the next creation's checks already see
  // this VM.
  writeResult(res, vms_.Create(ctx, vm));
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
  // Unlike create, a decode failure here answers the bare invalid-JSON text without the decoder's
  // reason.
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
