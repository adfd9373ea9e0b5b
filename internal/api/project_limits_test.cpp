#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/store/uuid.h"

namespace zarn::api {
namespace {

// Every group of routes, with projects that may hold two VMs, three disks and one attachment.
class ProjectLimitsTest : public AllRoutesTest {
 protected:
  ProjectLimitsTest() : AllRoutesTest({.VMs = 2, .Disks = 3, .Attachments = 1}) {}

  // A running VM and a built disk of the caller's project, saved as rows: something to attach.
  std::string savedVM(const std::string& token) {
    store::VMEntity vm{.ID = *store::newUUID(),
                       .Kind = "VM",
                       .SpecName = "web",
                       .CreatedAt = now(),
                       .Phase = "DONE",
                       .ProjectID = principalOf(token).UserID};
    EXPECT_TRUE(repos.vms.Save(Context::background(), vm));
    return vm.ID;
  }
  std::string savedDisk(const std::string& token, const std::string& name) {
    store::BlockDeviceEntity disk{.ID = *store::newUUID(),
                                  .Kind = "Disk",
                                  .SpecName = name,
                                  .SpecSizeGb = 5,
                                  .CreatedAt = now(),
                                  .Phase = "DONE",
                                  .ProjectID = principalOf(token).UserID};
    EXPECT_TRUE(repos.disks.Save(Context::background(), disk));
    return disk.ID;
  }
};

// Creations sent at once by one project: as many as its limit succeed and the others answer 409
// with the limit; one more later is refused alike, and another project is not held back.
TEST_F(ProjectLimitsTest, AProjectHoldsNoMoreThanItsLimitOfEachKind) {
  const auto pool = savePool("DONE");
  struct Case {
    std::string kind, target, table;
    int64_t limit;
    std::string message;
    // The body that creates one row named `name` for `token`.
    std::function<std::string(const std::string& token, const std::string& name)> body;
  };
  const Case cases[] = {
      {"VM", "/api/v1/vm", "vm", 2, "Превышен лимит проекта: не более 2 ВМ",
       [&](const std::string&, const std::string& name) { return vmBody(name); }},
      {"Disk", "/api/v1/disk", "disk", 3, "Превышен лимит проекта: не более 3 дисков",
       [&](const std::string&, const std::string& name) { return diskBody(name, pool.ID); }},
      {"Attachment", "/api/v1/attachment", "attachment", 1,
       "Превышен лимит проекта: не более 1 подключения диска",
       [&](const std::string& token, const std::string& name) {
         return attachBody(savedVM(token), savedDisk(token, name));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string alice = "alice" + c.table, bob = "bob" + c.table;
    const std::string alicesToken = registerUser(alice), bobsToken = registerUser(bob);
    std::vector<std::string> bodies;
    for (int i = 0; i < c.limit + 3; ++i)
      bodies.push_back(c.body(alicesToken, alice + "-" + std::to_string(i)));

    auto answers =
        inParallel(int(bodies.size()), [&](int i) { return as(alicesToken, "POST", c.target, bodies[i]); });
    int64_t made = 0;
    for (const auto& a : answers) {
      if (a.status == 200) {
        ++made;
      } else {
        EXPECT_EQ(a.body, errorBody(409, "Conflict", c.message));
      }
    }
    EXPECT_EQ(made, c.limit);
    EXPECT_EQ(as(alicesToken, "POST", c.target, c.body(alicesToken, alice + "-later")).body,
              errorBody(409, "Conflict", c.message));
    EXPECT_EQ(count("SELECT count(*) FROM " + c.table + " WHERE kind = ? AND project_id = ?",
                    {c.kind, principalOf(alicesToken).UserID}),
              c.limit);
    EXPECT_EQ(as(bobsToken, "POST", c.target, c.body(bobsToken, bob + "-0")).status, 200);
  }
  EXPECT_TRUE(logs.lines("internal error").empty()) << logs.text();
}

}  // namespace
}  // namespace zarn::api
