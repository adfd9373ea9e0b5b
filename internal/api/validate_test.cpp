/*
 * Table tests of the name and size checks: each case gives an input and the exact user-facing
 * message expected, built from a pattern by fill, or an empty text when the input passes.
 * expectCases runs one check over its cases and, for each refusal, compares both the Error's
 * message and the message asValidationError recovers, so a refusal must also be recognisable as a
 * validation error. The Cyrillic inputs pin down that lengths are counted in bytes and which check
 * fails first.
 */
#include "internal/api/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/api/validation_error.h"

namespace zarn::api {
namespace {

// The messages with %s for the name and %d for a number, as users read them.
constexpr std::string_view kVMLong = "Имя ВМ '%s' слишком длинное. Максимум 20 символов, получено %d";
constexpr std::string_view kVMShort = "Имя ВМ '%s' слишком короткое. Минимум 3 символа, получено %d";
constexpr std::string_view kVMChars =
    "Имя ВМ '%s' содержит недопустимые символы. Разрешены только английские буквы, цифры, дефисы и "
    "подчеркивания";
constexpr std::string_view kDiskLong = "Имя диска '%s' слишком длинное. Максимум 20 символов, получено %d";
constexpr std::string_view kDiskShort = "Имя диска '%s' слишком короткое. Минимум 1 символ, получено %d";
constexpr std::string_view kDiskChars =
    "Имя диска '%s' содержит недопустимые символы. Разрешены только английские буквы, цифры, дефисы и "
    "подчеркивания";
constexpr std::string_view kPoolLength = "Имя пула '%s' должно быть длиной 3–30 символов";
constexpr std::string_view kPoolChars =
    "Имя пула '%s' содержит недопустимые символы (разрешены a-z, 0-9, '-', не в начале/конце)";
constexpr std::string_view kSizeSmall = "Размер диска %d ГБ слишком мал. Минимум 1 ГБ";
constexpr std::string_view kSizeLarge = "Размер диска %d ГБ слишком велик. Максимум 10 ГБ";

// Replaces only the first %s with name, then the first %d with number; a pattern lacking either
// keeps it as is, so kPoolLength ignores the number and the size patterns ignore the name. For
// example fill(kVMShort, "ab", 2) gives the short-name message naming 'ab' with 2.
std::string fill(std::string_view pattern, std::string_view name, int64_t number = 0) {
  std::string out(pattern);
  if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, name);
  if (auto at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(number));
  return out;
}

struct Case {
  std::string input;
  std::string want;  // empty when the input passes
};

// A pass only needs got to be true, its message printed if not; a refusal must carry the wanted
// text and come back from asValidationError with the same text, and the ASSERTs stop the test at
// the first case that is no error or no validation error.
void expectCases(const std::function<Status(std::string_view)>& validate, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Status got = validate(c.input);
    if (c.want.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
    ASSERT_TRUE(asValidationError(got.error()));
    EXPECT_EQ(asValidationError(got.error())->Message, c.want);
  }
}

const std::string k21(21, 'a');
const std::string k20(20, 'a');
// Eight bytes but four letters: inside both name bounds, so only the character check can refuse
// it.
const std::string kCyrillic4 = "абвг";  // 8 bytes
// Two bytes: too short for a VM name (minimum 3), refused on length with the count 2, yet long
// enough for a disk name, which then fails on characters.
const std::string kCyrillic1 = "ж";     // 2 bytes

TEST(ValidateTest, VMName) {
  expectCases(ValidateVMName, {
                                  {"abc", ""},
                                  {k20, ""},
                                  {"My_vm-01", ""},
                                  {"ab", fill(kVMShort, "ab", 2)},
                                  {"", fill(kVMShort, "", 0)},
                                  {kCyrillic1, fill(kVMShort, kCyrillic1, 2)},
                                  {k21, fill(kVMLong, k21, 21)},
                                  {"my vm", fill(kVMChars, "my vm")},
                                  {kCyrillic4, fill(kVMChars, kCyrillic4)},
                                  {"vm\n", fill(kVMChars, "vm\n")},
                                  {"a.b", fill(kVMChars, "a.b")},
                              });
}

TEST(ValidateTest, DiskName) {
  expectCases(ValidateDiskName, {
                                    {"d", ""},
                                    {k20, ""},
                                    {"", fill(kDiskShort, "", 0)},
                                    {k21, fill(kDiskLong, k21, 21)},
                                    {" d", fill(kDiskChars, " d")},
                                    {kCyrillic1, fill(kDiskChars, kCyrillic1)},
                                });
}

TEST(ValidateTest, PoolName) {
  // Exactly 30 bytes with a letter and a digit at the ends and hyphens between: the longest pool
  // name that passes.
  const std::string k30 = "p" + std::string(28, '-') + "1";
  const std::string k31(31, 'p');
  expectCases(ValidatePoolName, {
                                    {"abc", ""},
                                    {"a-b", ""},
                                    {"pool-01", ""},
                                    {k30, ""},
                                    {"ab", fill(kPoolLength, "ab")},
                                    {"", fill(kPoolLength, "")},
                                    {k31, fill(kPoolLength, k31)},
                                    {"-ab", fill(kPoolChars, "-ab")},
                                    {"ab-", fill(kPoolChars, "ab-")},
                                    {"Pool", fill(kPoolChars, "Pool")},
                                    {"po_ol", fill(kPoolChars, "po_ol")},
                                    {"жж", fill(kPoolChars, "жж")},
                                });
}

TEST(ValidateTest, DiskSize) {
  const std::pair<int64_t, std::string> cases[] = {
      {1, ""},
      {10, ""},
      {0, fill(kSizeSmall, "", 0)},
      {-5, fill(kSizeSmall, "", -5)},
      {11, fill(kSizeLarge, "", 11)},
      {INT64_MIN, fill(kSizeSmall, "", INT64_MIN)},
  };
  for (const auto& [size, want] : cases) {
    SCOPED_TRACE(size);
    const Status got = ValidateDiskSize(size);
    // A pass compares as the empty text, so one comparison covers both outcomes; the INT64_MIN
    // case expects that very number printed in the message.
    EXPECT_EQ(got ? "" : got.error().message(), want);
  }
}

}  // namespace
}  // namespace zarn::api
