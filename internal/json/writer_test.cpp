/*
 * Table tests fix the Writer's exact output: string escaping, including malformed UTF-8; number
 * form at the fixed/exponent boundaries; failure on non-finite numbers; comma placement;
 * byte-ordered keys; and the member order and omitEmpty rules of Fields. The encoded helper also
 * expects the writer's status to be clear, so each case checks both the text and the error.
 */
#include "internal/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/json/fields.h"
#include "internal/json/sorted_object.h"

namespace zarn::json {
namespace {

// Returns the text even when the status check fails, so the text comparison still runs.
template <typename T>
std::string encoded(const T& value) {
  Writer w;
  encode(w, value);
  EXPECT_TRUE(w.status()) << w.status().error().message();
  return w.text();
}

TEST(WriterTest, StringEscapes) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"html characters", "<a href=x>&amp;", R"("\u003ca href=x\u003e\u0026amp;")"},
      {"short control escapes", "\n\r\t", R"("\n\r\t")"},
      {"other control characters", std::string("\b\f\x01\x1f", 4) + std::string(1, '\0'),
       R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"delete and slash stay", "\x7f/", "\"\x7f/\""},
      {"line and paragraph separators", "a\u2028b\u2029", R"("a\u2028b\u2029")"},
      {"valid non-ASCII stays", "Диск 😀 \u2027", "\"Диск 😀 \u2027\""},
      {"a literal U+FFFD stays", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"lone invalid byte",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"truncated sequence, one per byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"stray continuation before valid text", "\x80\xc3\xa9", "\"\\ufffd\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(std::string_view(c.input)), c.want) << c.name;
  }
}

TEST(WriterTest, NumbersInShortestForm) {
  struct Case {
    double input;
    std::string_view want;
  };
  // The cases straddle both switch points: 1e20 stays fixed and 1e21 turns to exponent form; 1e-6
  // stays fixed and 9.99e-7 does not. 5e-324 is the smallest subnormal.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {2.0, "2"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {100.0 / 3, "33.333333333333336"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {0.000001234, "0.000001234"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {1.234e-10, "1.234e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.input), c.want) << c.want;
  }
  // The int64 limits go through the signed_integral overload and Writer::integer, not through a
  // double.
  EXPECT_EQ(encoded(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(encoded(std::numeric_limits<int64_t>::max()), "9223372036854775807");
}

TEST(WriterTest, NonFiniteNumbersFailTheBody) {
  struct Case {
    double input;
    std::string_view want;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    // The bad number follows a good one, and finishBody must still report it instead of returning
    // text.
    auto body = encodeBody(std::vector<double>{1.0, c.input});
    ASSERT_FALSE(body) << c.want;
    EXPECT_EQ(body.error().message(), c.want);

    // An error inside a member of a sorted object reaches the whole body.
    auto sorted = encodeBody(SortedObject().add("load", c.input).add("name", "x"));
    ASSERT_FALSE(sorted) << c.want;
    EXPECT_EQ(sorted.error().message(), c.want);
  }
}

TEST(WriterTest, NestingPlacesCommasAndBodyEndsWithNewline) {
  Writer w;
  w.beginObject();
  w.key("a");
  // Every array element after the first gets a comma, including the empty object and the empty
  // array; the first child of each container gets none.
  w.beginArray();
  w.integer(1);
  w.string("x");
  w.null();
  w.boolean(true);
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.endArray();
  // Outside Fields nothing is left out: an absent optional member writes null and an empty vector
  // writes [].
  w.member("b", std::optional<int64_t>());
  w.member("c", std::vector<std::string>());
  w.member("d", std::optional<std::string>("<"));
  w.endObject();
  EXPECT_EQ(std::move(w).finishBody().value(), R"({"a":[1,"x",null,true,{},[]],"b":null,"c":[],"d":"\u003c"})"
                                               "\n");
}

TEST(WriterTest, MapsAreWrittenInByteOrderOfKeys) {
  // Byte order puts uppercase before lowercase and puts é after all ASCII, since its first byte is
  // above 0x7f.
  const std::map<std::string, int64_t> counts{{"b", 1}, {"B", 2}, {"é", 3}, {"a", 4}, {"Z", 5}};
  EXPECT_EQ(encoded(counts), R"({"B":2,"Z":5,"a":4,"b":1,"é":3})");

  SortedObject errorBody;
  errorBody.add("status", 404).add("message", "not found").add("error", "Not Found");
  EXPECT_EQ(encoded(errorBody), R"({"error":"Not Found","message":"not found","status":404})");

  SortedObject twice;
  // synced is added twice; the later true replaces false and keeps its sorted place after nested.
  twice.add("synced", false).add("nested", counts).add("synced", true);
  EXPECT_EQ(encoded(twice), R"({"nested":{"B":2,"Z":5,"a":4,"b":1,"é":3},"synced":true})");
}

struct Inner {
  int64_t count = 0;
};

struct Outer {
  std::string name;
  std::optional<int64_t> limit;
  std::optional<std::string> note;
  std::string stamp;
  std::vector<std::string> tags;
  Inner inner;
};

// The expected JSON follows this listing order, not alphabetical order.
constexpr auto kInnerFields = fields("Inner", member("count", &Inner::count));
constexpr auto kOuterFields = fields("Outer", member("name", &Outer::name), member("limit", &Outer::limit),
                                     omitEmpty("note", &Outer::note), omitEmpty("stamp", &Outer::stamp),
                                     omitEmpty("tags", &Outer::tags), member("inner", &Outer::inner));

// These overloads let encoded(Outer) find the record, and let Outer's inner member reach
// kInnerFields.
void encode(Writer& w, const Inner& inner) { kInnerFields.write(w, inner); }
void encode(Writer& w, const Outer& outer) { kOuterFields.write(w, outer); }

TEST(FieldsTest, WritesMembersInOrderWithTheirPresenceRules) {
  struct Case {
    std::string_view name;
    Outer input;
    std::string_view want;
  };
  const Case cases[] = {
      {"all empty", {}, R"({"name":"","limit":null,"inner":{"count":0}})"},
      {"present optional with empty text is written",
       {.limit = 0, .note = ""},
       R"({"name":"","limit":0,"note":"","inner":{"count":0}})"},
      {"everything set",
       {.name = "n", .limit = 7, .note = "x", .stamp = "s", .tags = {"a", "b"}, .inner = {.count = -1}},
       R"({"name":"n","limit":7,"note":"x","stamp":"s","tags":["a","b"],"inner":{"count":-1}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoded(c.input), c.want) << c.name;
  }
  // A list of records gets commas between the objects; an empty list is [] rather than null.
  EXPECT_EQ(encoded(std::vector<Outer>{{}, {}}), R"([{"name":"","limit":null,"inner":{"count":0}},)"
                                                 R"({"name":"","limit":null,"inner":{"count":0}}])");
  EXPECT_EQ(encoded(std::vector<Outer>{}), "[]");
}

}  // namespace
}  // namespace zarn::json
