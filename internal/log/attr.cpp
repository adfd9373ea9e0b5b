/*
 * Renders a log attribute value by visiting its variant. Text and errors go through appendValue,
 * booleans become words, doubles get special text for NaN and infinities, and integers use
 * to_chars.
 */
#include "internal/log/attr.h"

#include <charconv>
#include <cmath>

#include "internal/log/quote.h"

namespace zarn::log {
namespace {

template <typename Number>
void appendNumber(std::string& out, Number number) {
  char buf[32];
  // to_chars with no format writes doubles in their shortest round-trip form and integers in plain
  // decimal.
  auto result = std::to_chars(buf, buf + sizeof buf, number);
  out.append(buf, result.ptr);
}

// Shortest text that reads back as the same double; NaN and infinities as Go writes them.
void appendDouble(std::string& out, double number) {
  // Non-finite values are handled first, since to_chars would write them as nan or inf.
  if (std::isnan(number)) {
    out += "NaN";
  } else if (std::isinf(number)) {
    out += number < 0 ? "-Inf" : "+Inf";
  } else {
    appendNumber(out, number);
  }
}

}  // namespace

void AttrValue::appendTo(std::string& out) const {
  std::visit(
      [&out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          appendValue(out, value);
        } else if constexpr (std::is_same_v<T, Error>) {
          appendValue(out, value.message());
        } else if constexpr (std::is_same_v<T, bool>) {
          out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          appendDouble(out, value);
        } else {
          appendNumber(out, value);
        }
      },
      value_);
}

}  // namespace zarn::log
