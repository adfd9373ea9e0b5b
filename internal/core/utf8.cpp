#include "internal/core/utf8.h"

namespace zarn {
namespace {

// What a lead byte announces: the sequence length, its payload bits and the range allowed for
// the second byte (narrower after E0, ED, F0 and F4 to exclude overlongs, surrogates and
// code points above U+10FFFF).
struct Lead {
  std::size_t size;
  char32_t bits;
  unsigned char secondLow;
  unsigned char secondHigh;
};

constexpr Lead kNoLead{0, 0, 0, 0};

Lead leadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, b & 0x1Fu, 0x80, 0xBF};
  if (b == 0xE0) return {3, b & 0x0Fu, 0xA0, 0xBF};
  if (b == 0xED) return {3, b & 0x0Fu, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, b & 0x0Fu, 0x80, 0xBF};
  if (b == 0xF0) return {4, b & 0x07u, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, b & 0x07u, 0x80, 0xBF};
  if (b == 0xF4) return {4, b & 0x07u, 0x80, 0x8F};
  return kNoLead;
}

}  // namespace

Rune decodeRune(std::string_view text) {
  constexpr Rune kInvalid{kReplacementChar, 1, false};
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byteAt(0) < 0x80) return {byteAt(0), 1, true};

  const Lead lead = leadOf(byteAt(0));
  if (lead.size == 0 || text.size() < lead.size) return kInvalid;
  if (byteAt(1) < lead.secondLow || byteAt(1) > lead.secondHigh) return kInvalid;
  char32_t codePoint = lead.bits;
  for (std::size_t i = 1; i < lead.size; ++i) {
    if ((byteAt(i) & 0xC0) != 0x80) return kInvalid;
    codePoint = (codePoint << 6) | (byteAt(i) & 0x3Fu);
  }
  return {codePoint, lead.size, true};
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune rune = decodeRune(text);
    if (rune.valid) {
      out.append(text.substr(0, rune.size));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    text.remove_prefix(rune.size);
  }
  return out;
}

}  // namespace zarn
