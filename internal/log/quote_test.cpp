/*
 * Table test of appendValue in which each case gives an input and the exact text expected. The
 * cases cover bare values, characters that force quotes, named and hex escapes, invalid UTF-8, and
 * non-ASCII letters and symbols.
 */
#include "internal/log/quote.h"

#include <gtest/gtest.h>

namespace zarn::log {
namespace {

using namespace std::string_literals;

// Starting from an empty string makes the result exactly what appendValue appended.
std::string valueText(std::string_view text) {
  std::string out;
  appendValue(out, text);
  return out;
}

TEST(QuoteTest, QuotesOnlyWhatWouldBreakTheLineAndEscapesLikeGo) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"bare word", "ready", "ready"},
      {"punctuation and backslash stay bare", R"(C:\zarn/data:1.0)", R"(C:\zarn/data:1.0)"},
      {"empty", "", R"("")"},
      {"space", "zarn starting", R"("zarn starting")"},
      {"equals sign", "a=b", R"("a=b")"},
      {"double quote", R"(say "hi")", R"("say \"hi\"")"},
      {"backslash inside a quoted value", R"(C:\my dir)", R"("C:\\my dir")"},
      {"newline", "line\nbreak", R"("line\nbreak")"},
      {"tab", "a\tb", R"("a\tb")"},
      {"named control escapes", "\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {"NUL", "a\0b"s, R"("a\x00b")"},
      {"escape character", "\x1b[0m", R"("\x1b[0m")"},
      {"DEL", "a\x7f", R"("a\x7f")"},
      {"invalid bytes", "bad\xff\xfe", R"("bad\xff\xfe")"},
      {"truncated sequence", "cut\xe2\x80", R"("cut\xe2\x80")"},
      {"overlong encoding", "\xc0\xaf", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"no-break space", "a\u00a0b", R"("a\u00a0b")"},
      {"line separator", "a\u2028b", R"("a\u2028b")"},
      {"C1 control", "a\u0085b", R"("a\u0085b")"},
      {"zero-width space", "a\u200bb", R"("a\u200bb")"},
      {"non-printing beyond the BMP", "tag\U000E0001", R"("tag\U000e0001")"},
      {"em dash alone stays bare", "a—b", "a—b"},
      {"em dash with spaces", "not configured — no admin", R"("not configured — no admin")"},
      {"Cyrillic", "Диск", "Диск"},
      {"Cyrillic with space", "ВМ создана", R"("ВМ создана")"},
      {"emoji", "ok\U0001F600", "ok\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(valueText(c.input), c.want) << c.name;
}

}  // namespace
}  // namespace zarn::log
