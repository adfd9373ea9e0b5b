#include "tools/zarnctl/table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zarn::zarnctl {
namespace {

constexpr int64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10;

TEST(FormatSizeTest, PicksTheUnitThatKeepsTheNumberShort) {
  const struct {
    int64_t amount, unit;
    const char* text;
  } cases[] = {
      {0, 1, "0 B"},
      {1023, 1, "1023 B"},
      {1024, 1, "1 KiB"},
      {1536, 1, "1.5 KiB"},
      {10 * KiB - 1, 1, "10 KiB"},  // 9.999 rounds to 10, shown whole
      {MiB - 1, 1, "1 MiB"},        // not "1024 KiB"
      {1023 * MiB + 1000 * KiB, 1, "1 GiB"},
      {256, MiB, "256 MiB"},
      {2048, MiB, "2 GiB"},
      {5, GiB, "5 GiB"},
      {40 * GiB + 400 * MiB, 1, "40 GiB"},
      {7 * GiB + 800 * MiB, 1, "7.8 GiB"},
      {-3, GiB, "-3 GiB"},
      // Any number a client sent as a VM's memory prints, beyond what int64 bytes would hold.
      {std::numeric_limits<int64_t>::max(), MiB, "8388608 EiB"},
      {std::numeric_limits<int64_t>::min(), MiB, "-8388608 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatSize(c.amount, c.unit), c.text) << c.amount << " x " << c.unit;
}

TEST(TableTest, AlignsColumnsByCharactersNotBytes) {
  Table table({"KIND", "SUMMARY", "DETAILS"});
  table.addRow({"storage-pool.create", "Создан пул fast", "Пул fast типа lvm"});
  table.addRow({"vm.create", "Создана VM web-1"});  // a short row is filled with empty cells
  EXPECT_EQ(table.render(),
            "KIND                 SUMMARY           DETAILS\n"
            "storage-pool.create  Создан пул fast   Пул fast типа lvm\n"
            "vm.create            Создана VM web-1\n");
}

// One record reads down the page: a key a line, the values in one column.
TEST(TableTest, ShowsEachRowAsKeysAndValues) {
  Table table({"NAME", "CPU SHARE", "ERROR"});
  table.addRow({"web-1", "50%"});
  table.addRow({"web-2", "100%", "нет места"});
  EXPECT_EQ(table.renderRecords(),
            "name:       web-1\n"
            "cpu share:  50%\n"
            "error:\n"
            "\n"
            "name:       web-2\n"
            "cpu share:  100%\n"
            "error:      нет места\n");
}

TEST(TableTest, CutsTextsBetweenCharacters) {
  EXPECT_EQ(firstCharacters("Диск data", 6), "Диск d");
  EXPECT_EQ(firstCharacters("data", 10), "data");
}

TEST(FormatTimeTest, ShowsTimestampsToTheSecond) {
  EXPECT_EQ(formatTime("2025-03-01T10:00:07.123456"), "2025-03-01 10:00:07");
  EXPECT_EQ(formatTime(""), "");
  EXPECT_EQ(formatTime("soon"), "soon");
}

}  // namespace
}  // namespace zarn::zarnctl
