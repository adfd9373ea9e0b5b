/*
 * Checks decodeRows on response bodies built by hand. A unix-time column must become a Time.
 * Corrupt bodies must fail with a matching error: an impossible column count, a blob length that
 * wraps when padded, and unix times outside Time's range.
 */
#include "internal/store/dqlite/wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zarn::store::dqlite::wire {
namespace {

using testing::HasSubstr;

// A response body built word by word, as the node writes it.
class Body {
 public:
  Body& u64(uint64_t v) {
    bytes_.append(reinterpret_cast<const char*>(&v), 8);
    return *this;
  }
  Body& text(std::string_view s) {
    bytes_.append(s);
    // Always adds at least one NUL: a 7-byte text gets 1 and an 8-byte text a whole word of 8.
    bytes_.append(8 - s.size() % 8, '\0');
    return *this;
  }

  Status decode(Rows& rows) const {
    Decoder d(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
    bool more = false;
    return decodeRows(d, rows, more);
  }

 private:
  std::string bytes_;
};

constexpr uint64_t kDone = ~uint64_t{0};
constexpr uint64_t kBlob = 4;
constexpr uint64_t kUnixTime = 9;

TEST(WireTest, DecodesAUnixTimeColumn) {
  Rows rows;
  // One column named "at", a row header word whose low 4 bits are kUnixTime, the value, then the
  // end marker.
  ASSERT_TRUE(Body().u64(1).text("at").u64(kUnixTime).u64(1'700'000'000).u64(kDone).decode(rows));
  ASSERT_EQ(rows.rows.size(), 1u);
  Time at;
  ASSERT_TRUE(rows.rows[0].scan(at));
  EXPECT_EQ(at, Time(std::chrono::seconds(1'700'000'000)));
}

// Each of these once made the client throw, read past the body or overflow.
TEST(WireTest, RefusesCorruptRowsWithAnError) {
  struct Case {
    const char* name;
    Body body;
    const char* error;
  };
  // A blob length of 2^64-7 pads round to 0, which a check on the padded length alone would pass;
  // the check on the unpadded length refuses it first.
  const Case cases[] = {
      {"a column count past the body", Body().u64(~uint64_t{0}), "past the end of the response"},
      {"a blob length that padding wraps round", Body().u64(1).text("b").u64(kBlob).u64(~uint64_t{0} - 6),
       "truncated response"},
      {"a unix time past what a time holds", Body().u64(1).text("t").u64(kUnixTime).u64(uint64_t{1} << 62).u64(kDone),
       "time out of range"},
      {"a unix time before what a time holds", Body().u64(1).text("t").u64(kUnixTime).u64(-(int64_t{1} << 62)).u64(kDone),
       "time out of range"},
  };
  for (const Case& c : cases) {
    Rows rows;
    auto status = c.body.decode(rows);
    ASSERT_FALSE(status) << c.name;
    EXPECT_THAT(status.error().message(), HasSubstr(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace zarn::store::dqlite::wire
