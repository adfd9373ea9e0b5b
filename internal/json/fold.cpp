/*
 * Decides whether two UTF-8 strings are equal after ICU's default case folding, comparing one rune
 * from each side at a time.
 */
#include "internal/json/fold.h"

#include <unicode/uchar.h>

#include "internal/core/utf8.h"

namespace zarn::json {
namespace {

UChar32 folded(const Rune& rune) {
  return u_foldCase(static_cast<UChar32>(rune.codePoint), U_FOLD_CASE_DEFAULT);
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
  // Each side advances by its own rune's size, so runes of different byte length can match; the
  // strings are equal only if both run out together.
  while (!a.empty() && !b.empty()) {
    const Rune left = decodeRune(a);
    const Rune right = decodeRune(b);
    if (folded(left) != folded(right)) return false;
    a.remove_prefix(left.size);
    b.remove_prefix(right.size);
  }
  return a.empty() && b.empty();
}

}  // namespace zarn::json
