#include "tools/zarnctl/change_view.h"

#include <gtest/gtest.h>

namespace zarn::ctl {
namespace {

// An API nobody answers: the lines below name only records the stream itself told of.
Api unreachable() { return Api("http://127.0.0.1:1", {"127.0.0.1", 1}, {}); }

std::string data(const std::string& op, const std::string& record) {
  return R"({"op":")" + op + R"(","at":"2026-01-02T10:11:12.345000","record":)" + record + "}";
}

// Each change is one line, columns apart, in the order the stream tells them; an attachment is
// named by the VM and disk that changes before it named.
TEST(ChangeViewTest, EachChangeIsALineWithItsRecordsNameAndPhaseOrThatItIsGone) {
  const Api api = unreachable();
  ChangeView view(api, false);
  const struct {
    Change change;
    std::string line;
  } cases[] = {
      {{1, "vm", data("created", R"({"spec":{"name":"web-1"},"status":{"id":"vm-1","phase":"CREATED"}})")},
       "2026-01-02 10:11:12  vm                    web-1                     CREATED"},
      {{2, "disk",
        data("deleted", R"({"spec":{"name":"data"},"status":{"id":"disk-1","phase":"DELETING"}})")},
       "2026-01-02 10:11:12  disk                  data                      deleted"},
      {{3, "attachment",
        data("changed",
             R"({"spec":{"vmId":"vm-1","diskId":"disk-1"},"status":{"id":"a-1","phase":"DONE"}})")},
       "2026-01-02 10:11:12  attachment            web-1/data                DONE"},
      {{4, "physical-volume",
        data("changed", R"({"spec":{"stableId":"sim-disk-1"},"status":{"id":"pv-1","phase":"REMOVING"}})")},
       "2026-01-02 10:11:12  physical-volume       sim-disk-1                REMOVING"},
      {{5, "storage-pool",
        data("changed", R"({"spec":{"name":"fast"},"status":{"id":"p-1","phase":"FAILED"}})")},
       "2026-01-02 10:11:12  storage-pool          fast                      FAILED"},
      {{6, "journal",
        data(
            "created",
            R"({"id":"e-1","kind":"vm.create","summary":"Создана VM web-1",)"
            R"("details":"Виртуальная машина web-1 успешно создана","timestamp":"2026-01-02T10:11:12.345000"})")},
       "2026-01-02 10:11:12  vm.create             Создана VM web-1          Виртуальная машина web-1 "
       "успешно создана"},
  };
  for (const auto& c : cases) {
    auto line = view.line(c.change);
    ASSERT_TRUE(line) << c.change.kind << ": " << line.error().message();
    EXPECT_EQ(*line, c.line) << c.change.kind;
  }
  EXPECT_FALSE(view.line({7, "vm", "{\"record\":"})) << "an unreadable change is told, not printed";
}

// For scripts: the change as one object, its number and kind first, then the stream's data.
TEST(ChangeViewTest, ForScriptsEachChangeIsOneJSONObject) {
  const Api api = unreachable();
  ChangeView view(api, true);
  const std::string record = R"({"spec":{"name":"web-1"},"status":{"id":"vm-1","phase":"DONE"}})";
  EXPECT_EQ(
      view.line({42, "vm", data("changed", record)}).value_or(""),
      R"({"id":42,"kind":"vm","op":"changed","at":"2026-01-02T10:11:12.345000","record":)" + record + "}");
}

}  // namespace
}  // namespace zarn::ctl
