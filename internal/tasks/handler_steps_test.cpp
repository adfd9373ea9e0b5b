// The steps every family's handlers share, with faults planted in the database.
#include <functional>

#include "internal/tasks/tasks_test_fixture.h"

namespace zarn::tasks {
namespace {

class HandlerStepsTest : public TasksTest {
 protected:
  // A planted fault never outlives its test.
  void TearDown() override { (void)db->exec(ctx, "DROP TRIGGER IF EXISTS planted"); }

  std::string phaseOf(const std::string& table, const std::string& id) {
    auto row = db->queryRow(ctx, "SELECT phase FROM " + table + " WHERE id = ?", {id});
    std::string phase;
    EXPECT_TRUE(row && row->scan(phase)) << table << " " << id;
    return phase;
  }
  int64_t twinsOf(const std::string& table, const std::string& id) {
    auto row = db->queryRow(ctx, "SELECT count(*) FROM " + table + " WHERE owner_id = ?", {id});
    int64_t n = -1;
    EXPECT_TRUE(row && row->scan(n)) << table << " " << id;
    return n;
  }

  Dispatcher dispatcher = NewDispatcher(deps);
};

// A row moves on to "PROCESSING" only once its twin is saved: when the twin cannot be saved the
// row stays "CREATED", and its task, taken again, makes exactly one twin and moves it on.
TEST_F(HandlerStepsTest, ARowMovesOnOnlyWithItsTwin) {
  struct Case {
    std::string resource, table, twinKind;
    std::function<std::string()> saveReadyRow;  // a row in "CREATED" its handler hands over at once
  };
  const Case cases[] = {
      {"VM", "vm", "ComputeVM", [&] { return saveVM("CREATED").ID; }},
      {"Disk", "disk", "BlockStorageDisk", [&] { return saveDisk("CREATED", savePool("DONE").ID).ID; }},
      {"Attachment", "attachment", "ComputeAttachment",
       [&] {
         store::AttachmentEntity attachment{.ID = *store::newUUID(),
                                            .Kind = "Attachment",
                                            .SpecVMID = saveVM("DONE").ID,
                                            .SpecDiskID = saveDisk("DONE").ID,
                                            .CreatedAt = now(),
                                            .Phase = "CREATED"};
         EXPECT_TRUE(repos.attachments.Save(ctx, attachment));
         return attachment.ID;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    const std::string id = c.saveReadyRow();
    ASSERT_TRUE(db->exec(ctx, "CREATE TRIGGER planted BEFORE INSERT ON " + c.table + " WHEN NEW.kind = '" +
                                  c.twinKind + "' BEGIN SELECT RAISE(ABORT, 'planted'); END"));
    ASSERT_TRUE(dispatcher.Dispatch(ctx, saveTask(c.resource, id)));
    auto failures = logs.lines("handler failed");
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.back().find("planted"), std::string::npos) << failures.back();
    EXPECT_EQ(phaseOf(c.table, id), "CREATED");
    EXPECT_EQ(twinsOf(c.table, id), 0);

    ASSERT_TRUE(db->exec(ctx, "DROP TRIGGER planted"));
    ASSERT_TRUE(dispatcher.Dispatch(ctx, saveTask(c.resource, id)));
    EXPECT_EQ(twinsOf(c.table, id), 1);
    EXPECT_EQ(phaseOf(c.table, id), "PROCESSING");
  }
}

}  // namespace
}  // namespace zarn::tasks
