#include "internal/core/iso_time.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using namespace std::chrono;

// What each caller checks of a text besides its time: the API takes only 'T' with seconds and
// no zone, the store every shape.
TEST(IsoTimeTest, TellsTheShapeOfWhatItRead) {
  struct Case {
    const char* text;
    char separator;
    bool seconds, zoned;
  };
  const Case cases[] = {
      {"2024-03-05", 0, false, false},
      {"2024-03-05T06:07", 'T', false, false},
      {"2024-03-05 06:07Z", ' ', false, true},
      {"2024-03-05T06:07:08,25", 'T', true, false},
      {"2024-03-05 06:07:08.25+01:30", ' ', true, true},
  };
  for (const auto& c : cases) {
    auto parsed = parseIsoTime(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->separator, c.separator) << c.text;
    EXPECT_EQ(parsed->seconds, c.seconds) << c.text;
    EXPECT_EQ(parsed->zoned, c.zoned) << c.text;
  }
  const Time date = Time(sys_days(year(2024) / 3 / 5));
  EXPECT_EQ(parseIsoTime("2024-03-05T06:07:08,25")->at, date + 6h + 7min + 8s + 250ms);
  EXPECT_EQ(parseIsoTime("2024-03-05 06:07:08.25+01:30")->at, date + 4h + 37min + 8s + 250ms);
  for (const char* text : {"2024-03-05Z", "2024-03-05T", "2024-03-05T06", "2024-03-05T06:07:",
                           "2024-03-05T06:07,5", "2024-03-05T06:07:08Z+01:00", "2024-03-05T06:07:08+1:00"}) {
    EXPECT_FALSE(parseIsoTime(text)) << text;
  }
}

}  // namespace
}  // namespace zarn
