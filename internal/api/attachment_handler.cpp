/*
 * Maps each attachment route to one call of the attachment service and writes either its result or
 * its error. The user routes create, list, read and delete attachments by id. The /compute/all
 * pair lets the agent read the twins and report on them as one batch. Bodies are decoded first,
 * and for creation the spec is also validated, so a malformed request answers 400 before the
 * service is called.
 */
#include "internal/api/attachment_handler.h"

#include "internal/api/json_io.h"
#include "internal/api/project_lists.h"
#include "internal/api/service_error.h"
#include "internal/api/validate.h"
#include "internal/domain/messages/common.h"

namespace zarn::api {

void AttachmentHandler::Mount(Router& router) {
  Router r = router.route("/api/v1/attachment");
  r.post("/", [this](Request& req, Response& res) { create(req, res); });
  r.get("/", [this](Request& req, Response& res) { list(req, res); });
  r.get("/{id}", [this](Request& req, Response& res) { get(req, res); });
  r.del("/{id}", [this](Request& req, Response& res) { remove(req, res); });
  r.get("/compute/all", [this](Request& req, Response& res) { listCompute(req, res); });
  r.put("/compute/all", [this](Request& req, Response& res) { updateComputeBatch(req, res); });
}

void AttachmentHandler::create(Request& req, Response& res) const {
  domain::Attachment attachment;
  if (!decodeJSON(req, attachment)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  // Validation runs before Create, so a rejected spec saves nothing, and its error is mapped to a
  // status the same way a service error is.
  if (auto st = ValidateAttachmentSpec(attachment.Spec); !st) return mapServiceError(res, st.error());
  writeResult(res, attachments_.Create(req.context(), attachment));
}

void AttachmentHandler::list(Request& req, Response& res) const {
  const Context& ctx = req.context();
  // writeList gets both a full-list query and a paged query; writeList alone decides which one
  // runs for this request.
  writeList(
      req, res, [&] { return attachments_.FindAllAttachments(ctx); },
      [&](const PageRequest& page) { return attachments_.FindPage(ctx, page); }, projects_);
}

void AttachmentHandler::get(Request& req, Response& res) const {
  writeResult(res, attachments_.Get(req.context(), req.pathParam("id")));
}

void AttachmentHandler::remove(Request& req, Response& res) const {
  writeResult(res, attachments_.Delete(req.context(), req.pathParam("id")));
}

void AttachmentHandler::listCompute(Request& req, Response& res) const {
  writeResult(res, attachments_.GetAllComputeAttachments(req.context()));
}

void AttachmentHandler::updateComputeBatch(Request& req, Response& res) const {
  std::vector<domain::Attachment> reported;  // JSON null stays an empty report
  if (!decodeJSON(req, reported)) return writeError(res, 400, domain::messages::common::kInvalidJSON);
  // An empty or null report is still passed to the service rather than answered early.
  writeResult(res, attachments_.UpdateComputeAttachmentsBatch(req.context(), reported));
}

}  // namespace zarn::api
