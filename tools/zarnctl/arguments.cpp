/*
 * Builds CLI11 validators: each returns "" to accept an option's text or the sentence that refuses
 * it, and serverAddress also rewrites the text in place.
 */
#include "tools/zarnctl/arguments.h"

#include <charconv>
#include <string>

#include "tools/zarnctl/session.h"

namespace zarn::zarnctl {
namespace {

constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();

// Why `text` is refused, or "" when it is a whole number from `min` to `max`.
std::string wholeNumberRefusal(const std::string& text, int64_t min, int64_t max) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no leading '+' or spaces, so "+5", " 5" and "5x" are not whole numbers, while
  // a number past 64 bits is kept for the range message below.
  if (text.empty() || end != text.data() + text.size() ||
      (ec != std::errc() && ec != std::errc::result_out_of_range))
    return "\"" + text + "\" is not a whole number";
  const bool inRange = ec == std::errc() && value >= min && value <= max;
  if (inRange) return "";
  // With no bounds given, the range text would print the int64 limits, so the sign alone decides:
  // "-99999999999999999999" is too small.
  if (min == kLowest && max == kHighest)
    return text + (text.starts_with('-') ? " is too small" : " is too large");
  return text + " is out of range: give " + std::to_string(min) + " to " + std::to_string(max);
}

}  // namespace

CLI::Validator wholeNumber(int64_t min, int64_t max) {
  const bool bounded = min != kLowest || max != kHighest;
  return CLI::Validator([min, max](std::string& text) { return wholeNumberRefusal(text, min, max); },
                        bounded ? std::to_string(min) + " to " + std::to_string(max) : "");
}

CLI::Validator serverAddress() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto url = canonicalServerURL(text);
        if (!url) return url.error().message();
        text = std::move(*url);
        return "";
      },
      "");
}

}  // namespace zarn::zarnctl
