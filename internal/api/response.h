#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/api/body_stream.h"
#include "internal/api/headers.h"
#include "internal/core/language.h"

namespace zarn::api {

// The answer a handler builds. Nothing is sent until the handler returns, so a later stage
// (fault recovery) can still replace the status and drop a partly written body.
class Response {
 public:
  Response() = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status() const { return status_; }
  void setStatus(int status) { status_ = status; }

  const Headers& headers() const { return headers_; }
  Headers& headers() { return headers_; }

  const std::string& body() const { return body_; }
  void write(std::string_view bytes) { body_.append(bytes); }
  void setBody(std::string body) { body_ = std::move(body); }
  void clearBody() { body_.clear(); }

  // A body that the server streams once the handler has returned, in place of body(); only
  // for a status that carries a body.
  const std::shared_ptr<BodyStream>& bodyStream() const { return stream_; }
  void setBodyStream(std::shared_ptr<BodyStream> stream) { stream_ = std::move(stream); }

  // The language the caller reads error texts in, chosen from its Accept-Language.
  Language language() const { return language_; }
  void setLanguage(Language language) { language_ = language; }

  // Forgets this response but keeps the storage for the next one.
  void reset();

 private:
  int status_ = 200;
  Headers headers_;
  std::string body_;
  std::shared_ptr<BodyStream> stream_;
  Language language_ = Language::Russian;
};

}  // namespace zarn::api
