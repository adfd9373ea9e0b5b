/*
 * Implements Error as a shared pointer to immutable Data, so copies are cheap and a copy of a
 * sentinel is that same error. Constructors make a root node. wrap, withCause and ofKind make a
 * new node that holds its cause by value, which forms a chain. code, findKind and is walk that
 * chain through cause() and stop at the first match. message(Language) reads only the node's own
 * English text, which wrap and ofKind carry over from the cause.
 */
#include "internal/core/error.h"

#include <cstring>

namespace zarn {

struct Error::Data {
  std::string message;
  std::optional<int64_t> code;
  std::optional<ErrorKind> kind;
  Error cause;
  // Needed beside cause because a default Error also fills that field on every node; cause()
  // returns null unless this is set.
  bool hasCause = false;
  std::optional<std::string> english;
};

Error::Error(std::string message, std::optional<int64_t> code)
    : data_(std::make_shared<const Data>(
          Data{std::move(message), code, std::nullopt, Error(), false, std::nullopt})) {}

Error::Error(std::string message, ErrorKind kind)
    : data_(std::make_shared<const Data>(
          Data{std::move(message), std::nullopt, kind, Error(), false, std::nullopt})) {}

Error::Error(std::string message, std::string english, ErrorKind kind)
    : data_(std::make_shared<const Data>(
          Data{std::move(message), std::nullopt, kind, Error(), false, std::move(english)})) {}

Error Error::wrap(std::string_view prefix, const Error& cause) {
  const std::string head = std::string(prefix) + ": ";
  // With no English on the cause, the wrap has none either, so message(English) falls back to its
  // own text: "save" over "disk full" reads "save: disk full" in both.
  if (!cause.data_ || !cause.data_->english) return withCause(head + cause.message(), cause);
  return withCause(head + cause.message(), head + *cause.data_->english, cause);
}

Error Error::withCause(std::string message, const Error& cause) {
  Error e;
  e.data_ = std::make_shared<const Data>(
      Data{std::move(message), std::nullopt, std::nullopt, cause, true, std::nullopt});
  return e;
}

Error Error::withCause(std::string message, std::string english, const Error& cause) {
  Error e;
  e.data_ = std::make_shared<const Data>(
      Data{std::move(message), std::nullopt, std::nullopt, cause, true, std::move(english)});
  return e;
}

Error Error::ofKind(ErrorKind kind, const Error& cause) {
  Error e;
  e.data_ = std::make_shared<const Data>(Data{cause.message(), std::nullopt, kind, cause, true,
                                              cause.data_ ? cause.data_->english : std::nullopt});
  return e;
}

const std::string& Error::message() const {
  static const std::string empty;
  return data_ ? data_->message : empty;
}

const std::string& Error::message(Language language) const {
  if (language == Language::English && data_ && data_->english) return *data_->english;
  return message();
}

std::optional<int64_t> Error::code() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->data_ && e->data_->code) return e->data_->code;
  }
  return std::nullopt;
}

const Error* Error::findKind(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->data_ && e->data_->kind == kind) return e;
  }
  return nullptr;
}

const Error* Error::cause() const { return data_ && data_->hasCause ? &data_->cause : nullptr; }

bool Error::is(const Error& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Compares by shared Data, not by text; a default Error never matches because its data_ is
    // null.
    if (e->data_ && e->data_ == sentinel.data_) return true;
  }
  return false;
}

std::string errnoText(int errnum) {
  char buf[256];
  // The result is taken as a char pointer (the GNU form), which may point into buf or at a static
  // text; it is copied before buf goes out of scope.
  return std::string(strerror_r(errnum, buf, sizeof buf));
}

}  // namespace zarn
