/*
 * Checks the message catalogues as a whole, then how fill and errorOf behave. The catalogue test
 * walks only the families listed in messages::kCatalogues, so a family missing from that array
 * goes unchecked.
 */
#include "internal/domain/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "internal/domain/messages/all.h"

namespace zarn::domain {
namespace {

// The placeholders a text fills, {0} to {9}.
std::set<char> placeholders(std::string_view text) {
  std::set<char> found;
  // Matches just the three-character shape fill replaces, so the comparison below counts the same
  // placeholders fill would.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '{' && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}')
      found.insert(text[i + 1]);
  }
  return found;
}

// Every text has both languages, takes the same arguments in each, and is found by a key of
// its own under its family's name.
TEST(MessageCatalogueTest, EveryKeyHasBothTextsWithTheSameArguments) {
  std::set<std::string_view> keys;
  for (const auto& catalogue : messages::kCatalogues) {
    ASSERT_FALSE(catalogue.empty());
    // The family is the first key up to and including its dot, e.g. "disk." from
    // "disk.name_too_long"; a first key with no dot gives npos + 1 == 0, an empty family that
    // every key matches.
    const std::string_view family = catalogue.front().key.substr(0, catalogue.front().key.find('.') + 1);
    for (const Message& m : catalogue) {
      SCOPED_TRACE(std::string(m.key));
      EXPECT_TRUE(m.key.starts_with(family)) << "one family per catalogue";
      // keys spans all catalogues, so a key reused in another family also fails here.
      EXPECT_TRUE(keys.insert(m.key).second) << "the key is taken";
      EXPECT_FALSE(m.russian.empty());
      EXPECT_FALSE(m.english.empty());
      // Sets are compared, so the two languages may use a placeholder a different number of times
      // or in another order.
      EXPECT_EQ(placeholders(m.russian), placeholders(m.english));
      // Tests each byte's high bit, which every byte of a UTF-8 multibyte character sets.
      EXPECT_TRUE(std::all_of(m.english.begin(), m.english.end(), [](char c) { return (c & 0x80) == 0; }))
          << "the English text is plain ASCII";
    }
  }
}

TEST(MessageTest, FillPutsEachArgumentInItsPlaceOnly) {
  struct Case {
    std::string pattern;
    std::string want;
  };
  const Case cases[] = {
      {"{0} and {1}", "a and b"}, {"{1} before {0}", "b before a"},
      {"{0}{0}", "aa"},           {"{2} names nothing", "{2} names nothing"},
      {"{x} {} {0", "{x} {} {0"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.pattern, {"a", "b"}), c.want) << c.pattern;
  // Were the output rescanned, the argument "{1}" would turn into "x".
  EXPECT_EQ(fill("{0}", {"{1}", "x"}), "{1}") << "an argument is not filled again";
}

TEST(MessageTest, AnErrorCarriesBothTexts) {
  const Message m{"test.m", "Имя {0} занято", "name {0} is taken"};
  const Error err = errorOf(m, ErrorKind::Conflict, {"'web'"});
  EXPECT_EQ(err.message(), "Имя 'web' занято");
  EXPECT_EQ(err.message(Language::English), "name 'web' is taken");
  EXPECT_TRUE(is(err, ErrorKind::Conflict));
}

}  // namespace
}  // namespace zarn::domain
