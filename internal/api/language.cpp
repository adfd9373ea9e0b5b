/*
 * Reads every Accept-Language value the request carries, splits it at commas, and weighs each
 * element's range by its q-value in thousandths. It keeps two running bests, one for "en" and
 * "en-…" ranges and one for all other ranges, each with the place of the element that first
 * reached it. preferredLanguage compares the two bests. answerInPreferredLanguage wraps a handler
 * so that the choice is set on the response before that handler runs.
 */
#include "internal/api/language.h"

#include <optional>

#include "internal/core/strings.h"

namespace zarn::api {

namespace {

// A q-value: "0" to "1" with at most three decimals; nullopt for anything else.
std::optional<int> weight(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
  int thousandths = (q[0] - '0') * 1000;
  if (q.size() == 1) return thousandths;
  // Only "0", "1" or one of them with a dot and up to three digits gets past here. For example,
  // "0.5" gives 0 + 5·100 = 500.
  if (q[1] != '.' || q.size() > 5) return std::nullopt;
  int scale = 100;
  for (char c : q.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    thousandths += (c - '0') * scale;
    scale /= 10;
  }
  // "1.5" sums to 1500 and is refused here.
  return thousandths <= 1000 ? std::optional(thousandths) : std::nullopt;
}

bool isEnglish(std::string_view range) {
  // "en-" alone has size 3 and is not English, and neither is "english".
  return equalsIgnoreCase(range, "en") || (range.size() > 3 && equalsIgnoreCase(range.substr(0, 3), "en-"));
}

// The weight of one "range;q=…" element; nullopt when it cannot be read.
std::optional<int> weightOf(std::string_view element, std::string_view& range) {
  const size_t semi = element.find(';');
  range = trimSpace(element.substr(0, semi));
  if (range.empty()) return std::nullopt;
  if (semi == std::string_view::npos) return 1000;
  std::string_view param = trimSpace(element.substr(semi + 1));
  // A parameter other than q, such as "level=1", makes the whole element unreadable.
  if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return std::nullopt;
  return weight(trimSpace(param.substr(2)));
}

// The highest weight given so far and the place of the element that first gave it.
struct Preference {
  int weight = 0;
  size_t at = 0;

  void consider(int w, size_t place) {
    // The comparison is strict, so at equal weight the earlier place stays. Starting at 0 means a
    // q=0 range is never recorded.
    if (w <= weight) return;
    weight = w;
    at = place;
  }
};

}  // namespace

Language preferredLanguage(const Headers& headers) {
  Preference english, other;
  size_t place = 0;
  for (std::string_view value : headers.values("Accept-Language")) {
    while (!value.empty()) {
      const size_t comma = value.find(',');
      std::string_view range;
      const auto w = weightOf(value.substr(0, comma), range);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      // Unreadable or empty elements are skipped but still advance place. "*" counts as other.
      if (w) (isEnglish(range) ? english : other).consider(*w, place);
      ++place;
    }
  }
  if (english.weight == 0) return Language::Russian;
  if (english.weight != other.weight)
    return english.weight > other.weight ? Language::English : Language::Russian;
  // At equal weight the range listed first wins. For "en;q=0.5, ru;q=0.5", English is at place 0
  // and Russian at place 1, so the answer is English.
  return english.at < other.at ? Language::English : Language::Russian;
}

Handler answerInPreferredLanguage(Handler next) {
  return [next = std::move(next)](Request& req, Response& res) {
    // The language is set before next runs, so every error next writes uses it.
    res.setLanguage(preferredLanguage(req.headers()));
    next(req, res);
  };
}

}  // namespace zarn::api
