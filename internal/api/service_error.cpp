#include "internal/api/service_error.h"

#include <utility>

#include "internal/api/json_io.h"
#include "internal/domain/messages/auth.h"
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
const std::pair<const Error*, domain::Message> kWordedRefusals[] = {
    {&service::ErrInvalidCredentials, domain::messages::auth::kInvalidCredentials},
    {&service::ErrLoginTaken, domain::messages::auth::kLoginTaken},
    {&service::ErrInvalidLogin, domain::messages::auth::kLoginFormat},
    {&service::ErrInvalidPassword, domain::messages::auth::kPasswordFormat},
    {&service::ErrPasswordHasNUL, domain::messages::auth::kPasswordNUL},
};

const KindAnswer* answerOf(ErrorKind kind) {
  for (const auto& answer : kKindAnswers) {
    if (answer.kind == kind) return &answer;
  }
  return nullptr;
}

std::string textOf(const Error& err, const KindAnswer& answer, Language language) {
  for (const auto& [refusal, text] : kWordedRefusals) {
    if (is(err, *refusal)) return domain::textOf(text).in(language);
  }
  return answer.ownText ? err.findKind(answer.kind)->message(language) : err.message(language);
}

}  // namespace

void writeInternalError(Response& res, std::string_view message, const Error& err) {
  log::defaultLogger().error("internal error", {{"err", err}});
  writeError(res, 500, message);
}

void writeInternalError(Response& res, const domain::Message& message, const Error& err) {
  writeInternalError(res, domain::textOf(message).in(res.language()), err);
}

void mapServiceError(Response& res, const Error& err, const std::optional<domain::Message>& faultText) {
  // The status is the kind's; the text is in the language the caller reads.
  const Language language = res.language();
  const auto kind = err.kind();
  const KindAnswer* answer = kind ? answerOf(*kind) : nullptr;
  if (answer == nullptr) {
    if (faultText) return writeInternalError(res, *faultText, err);
    return writeInternalError(res, err.message(language), err);
  }
  if (answer->warned) log::defaultLogger().warn("request refused", {{"err", err}});
  writeError(res, answer->status, textOf(err, *answer, language));
}

}  // namespace zarn::api
