#include "tools/zarnctl/views.h"

#include <gtest/gtest.h>

namespace zarn::ctl {
namespace {

domain::Attachment attachment(const char* id, const char* phase, const char* vmID, const char* diskID) {
  domain::Attachment a;
  a.Status.ID = id;
  a.Status.Phase = phase;
  a.Spec.VMID = vmID;
  a.Spec.DiskID = diskID;
  return a;
}

domain::Event event(const char* kind, const char* summary, const char* timestamp) {
  domain::Event e;
  e.Kind = kind;
  e.Summary = summary;
  e.Timestamp = timestamp;
  return e;
}

// Columns that refer to other records show their names; an id whose record the caller cannot
// read stays an id.
TEST(ViewsTest, NamesTheRecordsARowRefersTo) {
  Names names;
  names.add("vm-id", "web-1");
  names.add("disk-id", "data");
  const std::vector attachments = {attachment("a-1", "DONE", "vm-id", "disk-id"),
                                   attachment("a-2", "CREATED", "other-vm", "disk-id")};
  EXPECT_EQ(tableOf(attachments, names).render(),
            "ID   PHASE    VM        DISK  DEVICE  CREATED\n"
            "a-1  DONE     web-1     data  -\n"
            "a-2  CREATED  other-vm  data  -\n");
}

// An administrator's list names whose each record is, after the first column: the owner's login,
// or the project's id when its user is gone.
TEST(ViewsTest, RecordsThatNameTheirProjectShowAnOwnerColumn) {
  std::vector events = {event("vm.create", "VM создана", "t1"), event("vm.delete", "VM удалена", "t2")};
  const std::string plain =
      "TIME  KIND       SUMMARY     DETAILS\n"
      "t1    vm.create  VM создана\n"
      "t2    vm.delete  VM удалена\n";
  EXPECT_EQ(tableOf(events).render(), plain);
  events[0].Project = domain::Project{"u1", "alice"};
  events[1].Project = domain::Project{"u2", ""};
  EXPECT_EQ(tableOf(events).render(),
            "TIME  OWNER  KIND       SUMMARY     DETAILS\n"
            "t1    alice  vm.create  VM создана\n"
            "t2    u2     vm.delete  VM удалена\n");
}

}  // namespace
}  // namespace zarn::ctl
