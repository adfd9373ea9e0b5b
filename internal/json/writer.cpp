/*
 * Builds JSON text in one string with one needComma_ flag. Each value first calls beforeValue,
 * which adds a comma if a sibling came before it. Begin calls and key clear the flag, so a
 * container's first child and a member's value get no comma. Strings pass through an escaper that
 * copies runs of plain ASCII. Doubles use to_chars, with a fix for small negative exponents. The
 * first error is kept and shows only through status or finishBody.
 */
#include "internal/json/writer.h"

#include <charconv>
#include <cmath>

#include "internal/core/utf8.h"

namespace zarn::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isPlainAscii(unsigned char c) {
  // Bytes below 0x20 and the five listed characters are escaped; 0x7f and '/' count as plain.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendUnicodeEscape(std::string& out, char32_t codePoint) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(codePoint >> shift) & 0xF];
}

// Backspace and form feed take the \u00XX form; both forms are valid JSON.
void appendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      appendUnicodeEscape(out, c);
  }
}

// U+2028 and U+2029 end lines in JavaScript, so they are escaped like the HTML characters.
bool needsUnicodeEscape(const Rune& rune) {
  return !rune.valid || rune.codePoint == U'\u2028' || rune.codePoint == U'\u2029';
}

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isPlainAscii(c)) {
      const std::size_t start = i;
      while (i < text.size() && isPlainAscii(static_cast<unsigned char>(text[i]))) ++i;
      out.append(text.substr(start, i - start));
    } else if (c < 0x80) {
      appendAsciiEscape(out, c);
      ++i;
    } else {
      const Rune rune = decodeRune(text.substr(i));
      if (needsUnicodeEscape(rune)) {
        appendUnicodeEscape(out, rune.codePoint);
      } else {
        out.append(text.substr(i, rune.size));
      }
      i += rune.size;
    }
  }
}

std::string unsupportedNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "+Inf" : "-Inf";
}

// Shortest round-trip digits; plain decimal for 1e-6 <= |x| < 1e21, exponent form outside,
// where a negative exponent keeps no leading zero ("1e-7", but "1e+21").
void appendShortest(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  // Zero is kept in fixed form, so 0.0 prints "0" and -0.0 prints "-0"; 1e21 switches to
  // scientific and prints "1e+21".
  const bool exponentForm = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    exponentForm ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view digits(buffer, result.ptr - buffer);
  const std::size_t n = digits.size();
  // to_chars writes 1e-7 as "1e-07", n = 5. The slice "e-0" matches, so the first n-2 characters
  // "1e-" plus the last digit give "1e-7". Two-digit exponents such as "e-10" never match.
  if (exponentForm && n >= 4 && digits.substr(n - 4, 3) == "e-0") {
    out.append(digits.substr(0, n - 2));
    out += digits.back();
    return;
  }
  out.append(digits);
}

}  // namespace

void Writer::beforeValue() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

void Writer::fail(std::string message) {
  if (!error_) error_ = Error(std::move(message));
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  // Cleared after the bracket, so the first member or element gets no comma.
  needComma_ = false;
}

void Writer::endObject() {
  out_ += '}';
  needComma_ = true;
}

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  needComma_ = false;
}

void Writer::endArray() {
  out_ += ']';
  needComma_ = true;
}

void Writer::key(std::string_view name) {
  string(name);
  out_ += ':';
  // string() set needComma_; clearing it keeps a comma from following the colon.
  needComma_ = false;
}

void Writer::string(std::string_view text) {
  beforeValue();
  out_ += '"';
  appendEscaped(out_, text);
  out_ += '"';
}

void Writer::integer(int64_t value) {
  beforeValue();
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::number(double value) {
  if (!std::isfinite(value)) {
    fail("json: unsupported value: " + unsupportedNumberText(value));
    // null is written in its place so the text stays well formed; the recorded error still fails
    // finishBody.
    return null();
  }
  beforeValue();
  appendShortest(out_, value);
}

void Writer::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

void Writer::encoded(const Writer& value) {
  beforeValue();
  out_ += value.out_;
  // This writer's own earlier error takes precedence over the copied one.
  if (!error_) error_ = value.error_;
}

Status Writer::status() const {
  if (error_) return zarn::fail(*error_);
  return {};
}

Result<std::string> Writer::finishBody() && {
  if (error_) return zarn::fail(*error_);
  // The newline is added only when there is no error.
  out_ += '\n';
  return std::move(out_);
}

void encode(Writer& w, std::string_view text) { w.string(text); }

}  // namespace zarn::json
