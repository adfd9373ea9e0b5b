/*
 * Writes log values so that each line splits back into its key=value pairs. needsQuoting walks the
 * text rune by rune and leaves it bare only if every rune is valid and allowed bare. Otherwise
 * appendQuoted copies printable runes unchanged and escapes quotes, backslashes, invalid bytes and
 * every other rune. quote() always takes the quoted path.
 */
#include "internal/log/quote.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <utility>

#include "internal/core/utf8.h"

namespace zarn::log {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space. Every other white-space
// character is a separator or control, so it is never printable.
bool printable(UChar32 c) {
  // ASCII is decided without ICU: 0x20 through 0x7e are printable, while controls and 0x7f are
  // not.
  if (c < 0x80) return c >= 0x20 && c < 0x7f;
  constexpr uint32_t categories = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(c) & categories) != 0;
}

// A backslash alone keeps a value bare: it cannot end the value or fake a key.
bool allowedBare(UChar32 c) { return c != ' ' && c != '=' && c != '"' && (c == '\\' || printable(c)); }

bool needsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (size_t at = 0; at < text.size();) {
    Rune rune = decodeRune(text.substr(at));
    if (!rune.valid || !allowedBare(rune.codePoint)) return true;
    at += rune.size;
  }
  return false;
}

void appendHex(std::string& out, std::string_view prefix, uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  out += prefix;
  // digits sets the width. For example, 0x1b with 2 digits gives '1' at shift 4 and 'b' at shift
  // 0.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xf];
}

void appendEscape(std::string& out, UChar32 c) {
  static constexpr std::pair<UChar32, char> named[] = {{'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'},
                                                       {'\r', 'r'}, {'\t', 't'}, {'\v', 'v'}};
  for (auto [control, letter] : named) {
    if (c != control) continue;
    out += '\\';
    out += letter;
    return;
  }
  // Below 0x10000 a code point fits in four hex digits. Beyond that it takes \U with eight, e.g.
  // U+E0001 becomes \U000e0001.
  if (c < 0x80) return appendHex(out, "\\x", c, 2);
  if (c < 0x10000) return appendHex(out, "\\u", c, 4);
  appendHex(out, "\\U", c, 8);
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t at = 0; at < text.size();) {
    Rune rune = decodeRune(text.substr(at));
    if (!rune.valid) {
      // Only the byte at `at` is escaped here, then the loop moves on by rune.size. The
      // truncated-sequence test shows such bytes coming out one by one.
      appendHex(out, "\\x", static_cast<uint8_t>(text[at]), 2);
    } else if (rune.codePoint == '"' || rune.codePoint == '\\') {
      out += '\\';
      out += static_cast<char>(rune.codePoint);
    } else if (printable(rune.codePoint)) {
      out += text.substr(at, rune.size);
    } else {
      appendEscape(out, rune.codePoint);
    }
    at += rune.size;
  }
  out += '"';
}

}  // namespace

void appendValue(std::string& out, std::string_view text) {
  if (needsQuoting(text)) return appendQuoted(out, text);
  out += text;
}

std::string quote(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace zarn::log
