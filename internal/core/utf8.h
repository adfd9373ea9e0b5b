#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// One decoded code point. A byte that does not start a valid sequence (overlong forms,
// surrogates, truncated sequences) decodes as U+FFFD of size 1, so every bad byte counts on
// its own.
struct Rune {
  char32_t codePoint;
  std::size_t size;
  bool valid;
};

// Decodes the code point at the start of `text`, which must not be empty.
Rune decodeRune(std::string_view text);

// `text` with every invalid byte replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

}  // namespace zarn
