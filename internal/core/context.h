#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

#include "internal/core/error.h"

namespace zarn {

// Returned by Context::err() after cancellation or once the deadline has passed.
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class CancelState;

// Carries cancellation, an optional deadline and request-scoped values across calls.
// Contexts are cheap immutable handles; derived contexts share their parent's cancellation.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  static Context background();

  // A child that is cancelled by `cancel()` or when this context is cancelled.
  std::pair<Context, std::function<void()>> withCancel() const;
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }

  // Request-scoped values, keyed by type: one value per type along the chain.
  template <typename T>
  Context withValue(T value) const {
    return withAnyValue(std::type_index(typeid(T)), std::make_shared<const std::any>(std::move(value)));
  }
  template <typename T>
  const T* value() const {
    const std::any* v = anyValue(std::type_index(typeid(T)));
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // ErrCanceled, ErrDeadlineExceeded, or nothing while the context is live.
  std::optional<Error> err() const;
  bool done() const { return err().has_value(); }

  // Sleeps for `d`, waking early when the context ends. Returns err() when it ended.
  std::optional<Error> sleepFor(Clock::duration d) const;
  // Blocks until the context ends (it must be cancellable or have a deadline).
  Error wait() const;

 private:
  struct Value;
  Context withAnyValue(std::type_index key, std::shared_ptr<const std::any> value) const;
  const std::any* anyValue(std::type_index key) const;

  std::shared_ptr<CancelState> cancel_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<const Value> values_;
};

}  // namespace zarn
