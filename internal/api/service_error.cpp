#include "internal/api/service_error.h"

#include <utility>

#include "internal/api/json_io.h"
#include "internal/log/logger.h"
#include "internal/service/auth_service.h"

namespace zarn::api {

namespace {

// How a refusal of each kind is answered.
struct KindAnswer {
  ErrorKind kind;
  int status;
  // The refusing error's own message, not the whole chain's: a validation's text is final.
  bool ownText = false;
  // Logged at WARN as "request refused": the answer reads like a fault, the server made none.
  bool warned = false;
};

constexpr KindAnswer kKindAnswers[] = {
    {ErrorKind::NotFound, 404},
    {ErrorKind::Conflict, 409},
    {ErrorKind::Invalid, 400, true},
    {ErrorKind::Unauthenticated, 401},
    {ErrorKind::Forbidden, 403},
    {ErrorKind::Capacity, 409},
    {ErrorKind::Refused, 500, false, true},
};

// Refusals whose answer the API words itself; the error's text is what the log reads.
const std::pair<const Error*, std::string_view> kWordedRefusals[] = {
    {&service::ErrInvalidLogin, "login must be 3-32 chars, [A-Za-z0-9_.-]"},
    {&service::ErrInvalidPassword, "password must be 6-128 chars"},
    {&service::ErrPasswordHasNUL, "password must not contain NUL bytes"},
};

const KindAnswer* answerOf(ErrorKind kind) {
  for (const auto& answer : kKindAnswers) {
    if (answer.kind == kind) return &answer;
  }
  return nullptr;
}

std::string_view textOf(const Error& err, const KindAnswer& answer) {
  for (const auto& [refusal, text] : kWordedRefusals) {
    if (is(err, *refusal)) return text;
  }
  return answer.ownText ? err.findKind(answer.kind)->message() : err.message();
}

}  // namespace

void writeInternalError(Response& res, std::string_view message, const Error& err) {
  log::defaultLogger().error("internal error", {{"err", err}});
  writeError(res, 500, message);
}

void mapServiceError(Response& res, const Error& err, std::string_view faultText) {
  const auto kind = err.kind();
  const KindAnswer* answer = kind ? answerOf(*kind) : nullptr;
  if (answer == nullptr) return writeInternalError(res, faultText.empty() ? err.message() : faultText, err);
  if (answer->warned) log::defaultLogger().warn("request refused", {{"err", err}});
  writeError(res, answer->status, textOf(err, *answer));
}

}  // namespace zarn::api
