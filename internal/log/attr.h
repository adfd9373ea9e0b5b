#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "internal/core/error.h"

namespace zarn::log {

template <typename T>
concept UnsignedNumber = std::unsigned_integral<T> && !std::same_as<T, bool>;

// The value of a log attribute: text, a signed or unsigned integer, a double, a boolean or an
// error (written as its message). Text is borrowed, not copied.
class AttrValue {
 public:
  template <std::convertible_to<std::string_view> T>
  AttrValue(const T& text) : value_(std::string_view(text)) {}
  template <std::signed_integral T>
  AttrValue(T number) : value_(int64_t(number)) {}
  template <UnsignedNumber T>
  AttrValue(T number) : value_(uint64_t(number)) {}
  AttrValue(double number) : value_(number) {}
  AttrValue(bool flag) : value_(flag) {}
  AttrValue(Error err) : value_(std::move(err)) {}

  // Appends the value as it appears after "key=" on a log line.
  void appendTo(std::string& out) const;

 private:
  std::variant<std::string_view, int64_t, uint64_t, double, bool, Error> value_;
};

// One key=value pair of a log record. Build attributes in the logging call itself, e.g.
// log.info("applied migration", {{"version", int64_t(3)}, {"name", name}}), so that the text
// they borrow outlives them.
struct Attr {
  std::string_view key;
  AttrValue value;
};

}  // namespace zarn::log
