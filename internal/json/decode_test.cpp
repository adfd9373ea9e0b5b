/*
 * Holds the JSON decoder to its rules through the test records Sample and Part. It covers which
 * bodies are accepted and what they fill, how null clears some fields and keeps others, and the
 * exact texts of refused bodies. It also covers list bodies, exact keys winning over case-folded
 * ones, and simple case folding itself.
 */
#include "internal/json/decode.h"

#include <gtest/gtest.h>

#include "internal/json/fields.h"
#include "internal/json/fold.h"

namespace zarn::json {
namespace {

struct Part {
  std::string label;
  int64_t count = 0;
  bool operator==(const Part&) const = default;
};

// Covers each kind a member can take: string, integer, float, bool, optional, list of strings,
// nested record and list of records.
struct Sample {
  std::string name;
  int64_t size = 0;
  double ratio = 0;
  bool enabled = false;
  std::optional<int64_t> limit;
  std::vector<std::string> tags;
  Part part;
  std::vector<Part> parts;
  bool operator==(const Sample&) const = default;
};

constexpr auto kPartFields = fields("Part", member("label", &Part::label), member("count", &Part::count));
constexpr auto kSampleFields = fields("Sample", member("name", &Sample::name), member("size", &Sample::size),
                                      member("ratio", &Sample::ratio), member("enabled", &Sample::enabled),
                                      member("limit", &Sample::limit), member("tags", &Sample::tags),
                                      member("part", &Sample::part), member("parts", &Sample::parts));

// decodeBody calls decode unqualified, so these overloads are what it uses for Sample and Part.
Status decode(const Value& value, Part& part) { return kPartFields.read(value, part); }
Status decode(const Value& value, Sample& sample) { return kSampleFields.read(value, sample); }

TEST(DecodeTest, AcceptedBodies) {
  struct Case {
    std::string_view name;
    std::string body;
    Sample want;
  };
  const Case cases[] = {
      {"every member",
       R"({"name":"a","size":-3,"ratio":1,"enabled":true,"limit":9223372036854775807,"tags":["x"],)"
       R"("part":{"label":"p","count":2},"parts":[{"count":1},null]})",
       {.name = "a",
        .size = -3,
        .ratio = 1,
        .enabled = true,
        .limit = INT64_MAX,
        .tags = {"x"},
        .part = {"p", 2},
        .parts = {{"", 1}, {}}}},
      {"smallest integer", R"({"size":-9223372036854775808})", {.size = INT64_MIN}},
      {"keys in another case",
       R"({"NAME":"a","Size":3,"PART":{"LaBeL":"x"}})",
       {.name = "a", .size = 3, .part = {.label = "x"}}},
      {"keys under Unicode simple folding", "{\"\u017Fize\":5}", {.size = 5}},
      {"unknown members ignored",
       R"({"extra":{"deep":[1,"x"]},"name":"a","part":{"other":1}})",
       {.name = "a"}},
      {"trailing words ignored", "{\"name\":\"a\"} and then some words", {.name = "a"}},
      {"a second value ignored", R"({"name":"a"}{"name":"b"})", {.name = "a"}},
      {"later duplicate wins", R"({"name":"a","NAME":"b"})", {.name = "b"}},
      {"10,000 levels, the most there may be",
       R"({"extra":)" + std::string(9'999, '[') + std::string(9'999, ']') + "}",
       {}},
      {"a deep value after the first ignored", R"({"name":"a"})" + std::string(100'000, '['), {.name = "a"}},
      {"invalid UTF-8 reads as U+FFFD",
       "{\"name\":\"a\xff"
       "b\"}",
       {.name = "a\uFFFDb"}},
  };
  // A fresh Sample for each case, so members the body leaves out compare against their defaults.
  for (const Case& c : cases) {
    Sample got;
    auto status = decodeBody(c.body, got);
    ASSERT_TRUE(status) << c.name << ": " << status.error().message();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(DecodeTest, NullClearsOptionalsAndListsAndKeepsEverythingElse) {
  // Null clears the optional limit and the list tags, but leaves the string, the integer and the
  // nested record as they were.
  Sample got{.name = "kept", .size = 2, .limit = 3, .tags = {"x"}, .part = {"p", 1}};
  ASSERT_TRUE(decodeBody(R"({"name":null,"size":null,"limit":null,"tags":null,"part":null})", got));
  EXPECT_EQ(got, (Sample{.name = "kept", .size = 2, .part = {"p", 1}}));

  // A whole-body null is accepted and changes nothing.
  ASSERT_TRUE(decodeBody(" null ", got));
  EXPECT_EQ(got, (Sample{.name = "kept", .size = 2, .part = {"p", 1}})) << "a null body changes nothing";
}

TEST(DecodeTest, RefusedBodies) {
  struct Case {
    std::string body;
    std::string_view want;
  };
  // Errors name the member path as the body wrote it: "Part.COUNT" keeps the sender's case and
  // "parts[1].count" gives the index. 2.0 is refused like 1.5 for an integer field. A number one
  // below INT64_MIN shows in the message as -9.223372036854776e+18. 10,000 brackets inside the
  // object make 10,001 levels, one past the limit. 8 MiB of "[" fails on depth, not on the end of
  // input.
  const Case cases[] = {
      {"", "json: empty body"},
      {" \r\n\t", "json: empty body"},
      {R"({"name":)",
       "json: parse error at line 1, column 9: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal"},
      {R"({"ratio":1e400})", "json: number overflow parsing '1e400'"},
      {R"({"extra":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}", "json: exceeded max depth"},
      {std::string(8 * 1024 * 1024, '['), "json: exceeded max depth"},
      {"[]", "json: cannot unmarshal array into value of type Sample"},
      {R"({"size":"3"})", "json: cannot unmarshal string into field size of type int64"},
      {R"({"size":1.5})", "json: cannot unmarshal number 1.5 into field size of type int64"},
      {R"({"size":2.0})", "json: cannot unmarshal number 2.0 into field size of type int64"},
      {R"({"size":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field size of type int64"},
      {R"({"size":-9223372036854775809})",
       "json: cannot unmarshal number -9.223372036854776e+18 into field size of type int64"},
      {R"({"name":5})", "json: cannot unmarshal number 5 into field name of type string"},
      {R"({"enabled":"true"})", "json: cannot unmarshal string into field enabled of type bool"},
      {R"({"ratio":false})", "json: cannot unmarshal bool into field ratio of type float64"},
      {R"({"limit":"1"})", "json: cannot unmarshal string into field limit of type int64"},
      {R"({"tags":"x"})", "json: cannot unmarshal string into field tags of type array"},
      {R"({"part":[]})", "json: cannot unmarshal array into field part of type Part"},
      {R"({"Part":{"COUNT":"x"}})", "json: cannot unmarshal string into field Part.COUNT of type int64"},
      {R"({"parts":[{},{"count":true}]})",
       "json: cannot unmarshal bool into field parts[1].count of type int64"},
  };
  for (const Case& c : cases) {
    Sample got;
    auto status = decodeBody(c.body, got);
    ASSERT_FALSE(status) << c.body;
    EXPECT_EQ(status.error().message(), c.want) << c.body;
  }
}

TEST(DecodeTest, ListBodies) {
  // A list body replaces the vector's contents: null empties it, and no stale element survives a
  // successful decode.
  std::vector<Part> parts{{"stale", 1}};
  ASSERT_TRUE(decodeBody("null", parts));
  EXPECT_TRUE(parts.empty()) << "null reads as an empty list";

  ASSERT_TRUE(decodeBody(R"([{"label":"a"},{"count":2}] trailing)", parts));
  EXPECT_EQ(parts, (std::vector<Part>{{"a", 0}, {"", 2}}));

  // An error inside a list body names the element by index alone, "[1].label", since there is no
  // outer member.
  auto status = decodeBody(R"([{"label":"a"},{"label":1}])", parts);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "json: cannot unmarshal number 1 into field [1].label of type string");
}

struct TwoCases {
  std::string lower;
  std::string upper;
};

// Two members differing only in case, to check that an exact key is matched before any
// case-insensitive one.
constexpr auto kTwoCasesFields =
    fields("TwoCases", member("key", &TwoCases::lower), member("KEY", &TwoCases::upper));

Status decode(const Value& value, TwoCases& target) { return kTwoCasesFields.read(value, target); }

TEST(DecodeTest, ExactKeyWinsOverCaseInsensitiveMatch) {
  TwoCases got;
  ASSERT_TRUE(decodeBody(R"({"KEY":"upper","key":"lower"})", got));
  EXPECT_EQ(got.lower, "lower");
  EXPECT_EQ(got.upper, "upper");

  TwoCases folded;
  // With no exact match, "Key" fills only the first member in table order that folds equal to it,
  // "key".
  ASSERT_TRUE(decodeBody(R"({"Key":"first match"})", folded));
  EXPECT_EQ(folded.lower, "first match");
  EXPECT_EQ(folded.upper, "");
}

TEST(FoldTest, SimpleCaseFolding) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // Simple folding maps one character to one. The Kelvin sign and long s fold to k and s, and
  // Cyrillic folds too, but ß never matches SS.
  const Case cases[] = {
      {"memoryMb", "MEMORYMB", true}, {"key", "\u212Aey", true},     // Kelvin sign
      {"s", "\u017F", true},                                         // long s
      {"ДИСК", "диск", true},         {"straße", "STRASSE", false},  // full folding only
      {"ab", "abc", false},           {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace zarn::json
