#include "internal/store/dqlite/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "internal/store/dqlite/db.h"
#include "internal/store/dqlite/stored_time.h"
#include "internal/testsupport/test_node.h"

// The node aborts on some inputs: a body of no words, a REAL or BLOB read from a TIMESTAMP column,
// anything but an integer read from a BOOLEAN column, a statement id used after it was finalized.
// These tests hold the client to the encodings that keep it clear of them, whatever the values.
namespace zarn::store::dqlite {
namespace {

using namespace std::chrono_literals;
using testsupport::TestNode;

// One parameter as it travels: the type code and the bytes of its value.
struct Sent {
  uint8_t type;
  std::string value;
};

// Takes an EXEC message apart: header, statement, parameter tuple.
std::vector<Sent> sentParams(std::string_view msg) {
  uint32_t words;
  std::memcpy(&words, msg.data(), 4);
  EXPECT_GE(words, 1u) << "a body of no words aborts the node";
  EXPECT_EQ(msg.size(), 8 + size_t(words) * 8);
  std::vector<Sent> out;
  if (msg.size() <= 16) return out;
  const size_t count = uint8_t(msg[16]);
  size_t at = 16 + (1 + count + 7) / 8 * 8;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t type = uint8_t(msg[17 + i]);
    size_t size = 8;
    if (type == 3) size = (msg.find('\0', at) - at + 1 + 7) / 8 * 8;
    if (type == 4) {
      uint64_t n;
      std::memcpy(&n, msg.data() + at, 8);
      size = 8 + (n + 7) / 8 * 8;
    }
    out.push_back({type, std::string(msg.substr(at, size))});
    at += size;
  }
  EXPECT_EQ(at, msg.size()) << "the tuple fills the body exactly";
  return out;
}

std::vector<Sent> encoded(const Params& params) {
  wire::Encoder e;
  e.begin(wire::Request::Exec);
  e.u32pair(0, 1);
  EXPECT_TRUE(e.params(params));
  return sentParams(e.finish());
}

uint64_t word(const std::string& bytes) {
  uint64_t v;
  std::memcpy(&v, bytes.data(), 8);
  return v;
}

// Times go only as our own text, which SQLite's NUMERIC affinity keeps as text; booleans only as
// the integers 0 and 1; nothing goes as the node's time or boolean codes.
TEST(WireEncodingTest, TimesAsTextAndBooleansAsIntegersWhateverTheValue) {
  const Time times[] = {Time{},
                        Time::min(),
                        Time::max(),
                        Time(std::chrono::sys_days(std::chrono::year(2024) / 2 / 29)) + 1ns,
                        Time(-1ns)};
  for (Time t : times) {
    auto sent = encoded({t});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 3) << "text";
    const std::string text(sent[0].value.c_str());
    EXPECT_EQ(text, formatStoredTime(t));
    EXPECT_NE(text.find(':'), std::string::npos) << text << " would read as a number";
    EXPECT_EQ(parseStoredTime(text), t) << text;
  }
  for (bool b : {false, true}) {
    auto sent = encoded({b});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 1) << "integer";
    EXPECT_EQ(word(sent[0].value), uint64_t(b));
  }
}

TEST(WireEncodingTest, HostileValuesOfEveryBindableTypeKeepTheMessageWhole) {
  const std::string huge(9 << 20, 'x');
  const Params params = {
      Value(),
      Value(std::numeric_limits<int64_t>::min()),
      Value(std::numeric_limits<int64_t>::max()),
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(std::numeric_limits<double>::infinity()),
      Value(""),
      Value("1.5"),
      Value("2024-01-01 00:00:00"),
      Value("\xff\xfe invalid UTF-8"),
      Value(huge),
      Value(Blob{}),
      Value(Blob(13, 0)),
      Value(true),
      Value(Time::max()),
      Value(std::optional<std::string>()),
  };
  auto sent = encoded(params);
  ASSERT_EQ(sent.size(), params.size());
  for (const auto& s : sent) EXPECT_TRUE(s.type >= 1 && s.type <= 5) << int(s.type);
  EXPECT_EQ(sent[9].value.size(), (huge.size() + 1 + 7) / 8 * 8);

  wire::Encoder e;
  e.begin(wire::Request::Exec);
  e.u32pair(0, 1);
  auto refused = e.params({Value("a"), Value(std::string("b\0c", 3))});
  ASSERT_FALSE(refused) << "a NUL would end the text and shift the next parameters";
  EXPECT_TRUE(is(refused.error(), ErrorKind::Invalid));
  EXPECT_FALSE(e.params(Params(256, Value(1))));
}

// The real node takes what the encodings produce: every time, including the ends of Time's range,
// goes into a TIMESTAMP column and comes back; more statements than a connection prepares run, and
// the first ones run again by the ids they were prepared under.
class WireNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestNode::instance().resetTables();
    ASSERT_TRUE(db->exec(ctx, "DROP TABLE IF EXISTS stamp; CREATE TABLE stamp (n INTEGER, at TIMESTAMP, flag INTEGER)"));
  }
  Context ctx = Context::background();
  std::shared_ptr<DB> db = TestNode::instance().db();
};

TEST_F(WireNodeTest, TimesAtTheEndsOfTheRangeReadBack) {
  const Time times[] = {Time::min(), Time::max(), Time(-1ns), Time{} + 1ns};
  for (size_t i = 0; i < std::size(times); ++i) {
    ASSERT_TRUE(db->exec(ctx, "INSERT INTO stamp (n, at, flag) VALUES (?, ?, ?)", {int64_t(i), times[i], i % 2 == 0}));
  }
  auto rows = db->query(ctx, "SELECT n, at, typeof(at), flag FROM stamp ORDER BY n");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), std::size(times));
  for (const auto& row : *rows) {
    int64_t n, flag;
    Time at;
    std::string type;
    ASSERT_TRUE(row.scan(n, at, type, flag));
    EXPECT_EQ(at, times[n]);
    EXPECT_EQ(type, "text");
    EXPECT_EQ(flag, n % 2 == 0);
  }
}

TEST_F(WireNodeTest, StatementsBeyondThePreparedFillRunAndEarlierIdsStayValid) {
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      const std::string sql = "SELECT count(*) + " + std::to_string(i) + " FROM stamp WHERE n <> ?";
      auto row = db->queryRow(ctx, sql, {int64_t(i)});
      int64_t got = -1;
      ASSERT_TRUE(row && row->scan(got)) << sql;
      EXPECT_EQ(got, i);
    }
  }
}

}  // namespace
}  // namespace zarn::store::dqlite
