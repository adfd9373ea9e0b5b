#include "tools/zarnctl/views.h"

#include <gtest/gtest.h>

namespace zarn::zarnctl {
namespace {

domain::Attachment attachment(const char* id, const char* phase, const char* vmID, const char* diskID) {
  domain::Attachment a;
  a.Status.ID = id;
  a.Status.Phase = phase;
  a.Spec.VMID = vmID;
  a.Spec.DiskID = diskID;
  return a;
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

}  // namespace
}  // namespace zarn::zarnctl
