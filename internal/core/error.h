#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "internal/core/language.h"

namespace zarn {

// What kind of refusal an error is, independent of any protocol: every layer can raise one and
// test for it, and the API turns each into its status in one place. Named errors that callers
// must tell apart (ErrNotFound, ErrLoginTaken, …) are sentinels that carry a kind. Refused is a
// request turned down for a reason of the caller's making that fits no finer kind (a pool in the
// wrong phase, a device that is not free): the caller's mistake, not a fault of the server.
enum class ErrorKind { NotFound, Conflict, Invalid, Unauthenticated, Forbidden, Capacity, Refused };

// An error value: a message and an optional cause. Wrapping writes "prefix: cause".
// Sentinels are compared by identity through the whole cause chain (see is()), never by text.
class Error {
 public:
  Error() = default;  // only for containers; a real error always has a message
  explicit Error(std::string message, std::optional<int64_t> code = std::nullopt);
  Error(std::string message, ErrorKind kind);
  // An error whose text people read, in its own words and in English.
  Error(std::string message, std::string english, ErrorKind kind);

  // A new error "prefix: cause" that keeps `cause` in its chain.
  static Error wrap(std::string_view prefix, const Error& cause);
  // A new error with its own message that keeps `cause` in its chain: a kind of error whose text
  // is the whole message, recognised through its cause.
  static Error withCause(std::string message, const Error& cause);
  // The same with the message in English too.
  static Error withCause(std::string message, std::string english, const Error& cause);
  // `cause` with the same text, marked as being of `kind`.
  static Error ofKind(ErrorKind kind, const Error& cause);

  const std::string& message() const;
  // The message in `language`: the English one where the error (or, for a wrap, its cause) has
  // one, else message(). A wrap's prefix stays as written.
  const std::string& message(Language language) const;
  // The numeric code nearest in the chain (the database's result code), if any.
  std::optional<int64_t> code() const;
  // The error nearest in the chain that carries `kind`, if any.
  const Error* findKind(ErrorKind kind) const;
  const Error* cause() const;

  // True when this error or one of its causes is `sentinel` itself.
  bool is(const Error& sentinel) const;

 private:
  struct Data;
  std::shared_ptr<const Data> data_;
};

inline bool is(const Error& err, const Error& sentinel) { return err.is(sentinel); }
inline bool is(const Error& err, ErrorKind kind) { return err.findKind(kind) != nullptr; }

template <typename T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(Error err) { return tl::unexpected<Error>(std::move(err)); }
inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}
// A refusal of the caller's request (ErrorKind::Refused) with its message.
inline tl::unexpected<Error> refuse(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message), ErrorKind::Refused));
}
inline tl::unexpected<Error> wrapped(std::string_view prefix, const Error& cause) {
  return tl::unexpected<Error>(Error::wrap(prefix, cause));
}

// The system's text for an errno value, e.g. "Address already in use".
std::string errnoText(int errnum);

}  // namespace zarn
