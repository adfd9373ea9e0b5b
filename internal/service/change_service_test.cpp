// What the database's triggers put into the change feed, read back as records: every change of
// a user's row, a logical pool or volume and every journal entry, in the transaction that made it.
#include "internal/service/change_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/json/writer.h"
#include "internal/service/conversions.h"
#include "internal/service/event_service.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/event_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/query.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/vm_repo.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

using namespace std::chrono_literals;

// A fixed instant at noon plus 120 ms, shifted by offset, so each field's time is distinct and
// exact to the millisecond.
Time at(std::chrono::milliseconds offset) {
  return Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 5)) + 12h + 120ms + offset;
}

// The JSON text the record's encode overload writes; expectations compare records by it.
template <typename Record>
std::string encoded(const Record& record) {
  json::Writer w;
  encode(w, record);
  return w.text();
}

// Encodes whichever alternative the variant holds.
std::string encodedRecord(const ChangeRecord& record) {
  return std::visit([](const auto& r) { return encoded(r); }, record);
}

// A change as the test compares it: what it is and its record's JSON.
struct Seen {
  // rowID is the record's own ID; project keeps an absent project apart from an empty one.
  std::string kind, op, rowID;
  std::optional<std::string> project;
  std::string record;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print both sides of a failed comparison; an absent project prints as (none).
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.kind << " " << s.op << " " << s.rowID << " [" << s.project.value_or("(none)") << "] "
             << s.record;
}

class ChangeServiceTest : public ::testing::Test {
 protected:
  // Empties the tables and takes the feed's current last sequence number as start, so seen()
  // returns only changes this test makes.
  void SetUp() override {
    testsupport::TestNode::instance().resetTables();
    auto bounds = changes.Bounds(ctx);
    ASSERT_TRUE(bounds) << bounds.error().message();
    start = bounds->last;
  }

  std::vector<Seen> seen() {
    // One read of up to 1000 changes after start is enough for each test here.
    auto page = changes.Read(ctx, {.after = start, .limit = 1000});
    EXPECT_TRUE(page) << page.error().message();
    std::vector<Seen> out;
    if (!page) return out;
    for (const auto& c : page->changes) {
      out.push_back({c.kind, c.op, std::visit([](const auto& r) { return idOf(r); }, c.record), c.projectID,
                     encodedRecord(c.record)});
    }
    return out;
  }
  template <typename Record>
  static std::string idOf(const Record& r) {
    // A record that nests its ID under Status reports that one; others use ID.
    if constexpr (requires { r.Status.ID; }) {
      return r.Status.ID;
    } else {
      return r.ID;
    }
  }

  // A row's whole life through its repository: inserted, saved again as it is, saved with a
  // column its record does not show, saved with one it shows, then deleted; and the same for
  // `twin`, which the feed never shows. Returns what the feed should hold.
  template <typename Entity, typename Repo, typename Convert>
  std::vector<Seen> live(const Repo& repo, Entity row, Entity twin,
                         const std::function<void(Entity&)>& hidden,
                         const std::function<void(Entity&)>& shown, Convert convert, const std::string& kind,
                         std::optional<std::string> project) {
    // The expected change: this kind and project, the entity's ID and the JSON of convert applied
    // to it.
    auto expect = [&](const char* op, const Entity& e) {
      return Seen{kind, op, e.ID, project, encoded(convert(e))};
    };
    std::vector<Seen> want;
    for (Entity* e : {&row, &twin}) {
      // The second, identical save and the save after hidden must add nothing to the feed.
      EXPECT_TRUE(repo.Save(ctx, *e));
      EXPECT_TRUE(repo.Save(ctx, *e));
      hidden(*e);
      EXPECT_TRUE(repo.Save(ctx, *e));
      // The created entry is expected only now: live expects hidden edits to leave convert's
      // output unchanged, so the record still reads as inserted.
      if (e == &row) want.push_back(expect("created", *e));
      shown(*e);
      EXPECT_TRUE(repo.Save(ctx, *e));
      // The twin goes through every step but adds nothing to what is expected.
      if (e == &row) want.push_back(expect("changed", *e));
    }
    // The twin is deleted first; the row's deletion is expected with the record as last saved.
    EXPECT_TRUE(repo.DeleteByID(ctx, twin.ID));
    EXPECT_TRUE(repo.DeleteByID(ctx, row.ID));
    want.push_back(expect("deleted", row));
    return want;
  }

  Context ctx = Context::background();
  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  store::ChangeRepo repo{db};
  ChangeService changes{repo};
  int64_t start = 0;
};

TEST_F(ChangeServiceTest, EveryChangeOfAShownRowReadsAsTheRecordItsProjectGets) {
  const store::VMEntity vm{.ID = "vm-1",
                           .Kind = "VM",
                           .SpecName = "web",
                           .SpecMemory = 512,
                           .SpecCPU = 2,
                           .SpecPercent = 50,
                           .SpecLogin = "root",
                           .SpecPass = "hunter2",
                           .StatusPort = 2201,
                           .CreatedAt = at(0ms),
                           .UpdatedAt = at(1ms),
                           .Phase = "CREATED",
                           .ProjectID = "p1",
                           .ErrorMessage = "no room"};
  store::VMEntity vmTwin = vm;
  // The twin differs from vm by Kind, OwnerID and having no project; live expects none of its
  // saves or its deletion in the feed.
  vmTwin.ID = "vm-twin", vmTwin.Kind = "ComputeVM", vmTwin.OwnerID = "vm-1", vmTwin.ProjectID.reset();
  const store::BlockDeviceEntity disk{.ID = "disk-1",
                                      .Kind = "Disk",
                                      .SpecName = "data",
                                      .SpecSizeGb = 5,
                                      .StatusSizeGb = 5,
                                      .CreatedAt = at(0ms),
                                      .UpdatedAt = at(2ms),
                                      .Phase = "DONE",
                                      .ProjectID = "p1",
                                      .PoolID = "pool-1",
                                      .DevicePath = "/dev/vg/lv",
                                      .LvName = "disk-data",
                                      .ErrorMessage = "x"};
  store::BlockDeviceEntity diskTwin = disk;
  // The disk twin likewise has another Kind and an OwnerID.
  diskTwin.ID = "disk-twin", diskTwin.Kind = "BlockStorageDisk", diskTwin.OwnerID = "disk-1";
  const store::AttachmentEntity attachment{.ID = "att-1",
                                           .Kind = "Attachment",
                                           .SpecVMID = "vm-1",
                                           .SpecDiskID = "disk-1",
                                           .SpecDeviceName = "vdb",
                                           .SpecDeletedAt = at(5ms),
                                           .CreatedAt = at(0ms),
                                           .UpdatedAt = at(3ms),
                                           .Phase = "PROCESSING",
                                           .ProjectID = "p2"};
  store::AttachmentEntity attachmentTwin = attachment;
  attachmentTwin.ID = "att-twin", attachmentTwin.Kind = "ComputeAttachment", attachmentTwin.OwnerID = "att-1";
  const store::StoragePoolEntity pool{.ID = "pool-1",
                                      .Name = "fast",
                                      .Type = "lvm",
                                      .VgName = "vg-fast",
                                      .SizeBytes = 40,
                                      .FreeBytes = 35,
                                      .Phase = "DONE",
                                      .ErrorMessage = "e",
                                      .CreatedAt = at(0ms),
                                      .UpdatedAt = at(4ms)};
  store::StoragePoolEntity poolOwned = pool;
  // Only an OwnerID sets these twins apart.
  poolOwned.ID = "pool-owned", poolOwned.OwnerID = "pool-1";
  const store::PhysicalVolumeEntity volume{.ID = "pv-1",
                                           .PoolID = "pool-1",
                                           .StableID = "sim-disk-1",
                                           .DisplayName = "/dev/sdb",
                                           .SizeBytes = 20,
                                           .Phase = "DONE",
                                           .ErrorMessage = "e",
                                           .CreatedAt = at(0ms),
                                           .UpdatedAt = at(5ms)};
  store::PhysicalVolumeEntity volumeOwned = volume;
  volumeOwned.ID = "pv-owned", volumeOwned.OwnerID = "pv-1";

  const struct {
    const char* name;
    std::function<std::vector<Seen>()> live;
  } cases[] = {
      {"vm",
       [&] {
         return live<store::VMEntity>(
             store::VMRepo(db), vm, vmTwin,
             [](auto& e) {
               // The VM's password and deletion time must not show: live expects no change from
               // them.
               e.SpecPass = "changed";
               e.DeletedAt = at(9ms);
             },
             [](auto& e) { e.Phase = "DONE"; }, vmUserRecord, "vm", "p1");
       }},
      {"disk",
       [&] {
         // For disks, DeletedAt is hidden and StatusSizeGb shown.
         return live<store::BlockDeviceEntity>(
             store::DiskRepo(db), disk, diskTwin, [](auto& e) { e.DeletedAt = at(9ms); },
             [](auto& e) { e.StatusSizeGb = 6; }, diskEntityToModel, "disk", "p1");
       }},
      {"attachment",
       [&] {
         return live<store::AttachmentEntity>(
             store::AttachmentRepo(db), attachment, attachmentTwin, [](auto& e) { e.OwnerID = "other"; },
             [](auto& e) { e.SpecDeviceName = "vdc"; }, attachmentEntityToModel, "attachment", "p2");
       }},
      {"storage pool",
       [&] {
         // Pools and volumes have no hidden edit to try and are expected with no project.
         return live<store::StoragePoolEntity>(
             store::StoragePoolRepo(db), pool, poolOwned, [](auto&) {}, [](auto& e) { e.FreeBytes = 30; },
             storagePoolEntityToModel, "storage-pool", std::nullopt);
       }},
      {"physical volume",
       [&] {
         return live<store::PhysicalVolumeEntity>(
             store::PhysicalVolumeRepo(db), volume, volumeOwned, [](auto&) {},
             [](auto& e) { e.ErrorMessage.reset(); }, physicalVolumeEntityToModel, "physical-volume",
             std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from empty tables and a fresh start, so it sees only its own row's changes.
    SetUp();
    const auto want = c.live();
    EXPECT_EQ(seen(), want) << c.name;
  }
}

TEST_F(ChangeServiceTest, JournalEntriesReadAsTheJournalShowsThem) {
  store::EventRepo events = store::NewEventRepo(db);
  store::EventEntity mine{
      .Kind = "vm.create", .Summary = "s", .Details = "d", .Accent = "primary", .ProjectID = "p1"};
  store::EventEntity agents{.Kind = "disk.create", .Summary = "s2", .Details = "d2", .Accent = "warn"};
  // Each insert must yield exactly one created journal change, in insertion order.
  ASSERT_TRUE(events.Insert(ctx, mine));
  ASSERT_TRUE(events.Insert(ctx, agents));
  EXPECT_EQ(seen(), (std::vector<Seen>{
                        {"journal", "created", mine.ID, "p1", encoded(eventEntityToModel(mine))},
                        // An entry of no project is nobody's: administrators alone see it, as in the journal.
                        {"journal", "created", agents.ID, "", encoded(eventEntityToModel(agents))},
                    }));
}

TEST_F(ChangeServiceTest, ChangesCommitWithTheirTransactionOrNotAtAll) {
  store::VMRepo vms(db);
  auto vm = [](std::string id) {
    return store::VMEntity{.ID = id,
                           .Kind = "VM",
                           .SpecName = id,
                           .SpecMemory = 1,
                           .SpecCPU = 1,
                           .SpecLogin = "u",
                           .CreatedAt = at(0ms),
                           .Phase = "CREATED",
                           .ProjectID = "p"};
  };
  // One explicit transaction holds both saves.
  auto tx = db->begin(ctx);
  ASSERT_TRUE(tx) << tx.error().message();
  ASSERT_TRUE(vms.Save(ctx, *tx, vm("kept")));
  // The save inside the savepoint is rolled back with it and its feed entry must go too; RELEASE
  // then ends the savepoint.
  ASSERT_TRUE(tx->exec(ctx, "SAVEPOINT request"));
  ASSERT_TRUE(vms.Save(ctx, *tx, vm("rolled-back")));
  ASSERT_TRUE(tx->exec(ctx, "ROLLBACK TO request"));
  ASSERT_TRUE(tx->exec(ctx, "RELEASE request"));
  // A read outside the open transaction sees nothing yet.
  EXPECT_TRUE(seen().empty()) << "nothing shows before the commit";
  ASSERT_TRUE(tx->commit(ctx));

  // inTransaction with a callback that fails after saving must return an error, taking the save of
  // "never" and its change with it.
  EXPECT_TRUE(store::inTransaction(*db, ctx, [&](store::dqlite::Tx& t) -> Status {
                if (auto st = vms.Save(ctx, t, vm("never")); !st) return st;
                return fail("the request fails");
              }).has_value() == false);

  const auto all = seen();
  // Only the committed row remains in the feed.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].rowID, "kept");
}

TEST_F(ChangeServiceTest, APageTellsHowFarItRead) {
  store::EventRepo events = store::NewEventRepo(db);
  std::vector<int64_t> seqs;
  // Five entries: p1's land at start+1 and start+4, p2's at start+2, start+3 and start+5.
  for (const char* project : {"p1", "p2", "p2", "p1", "p2"}) {
    store::EventEntity e{.Kind = "k", .Summary = "s", .Details = "d", .Accent = "a", .ProjectID = project};
    ASSERT_TRUE(events.Insert(ctx, e));
  }
  // A limit of 1 returns p1's first entry; the page is full, so not caught up, and through stops
  // at that row.
  auto first = changes.Read(ctx, {.after = start, .project = "p1", .limit = 1});
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->caughtUp);
  EXPECT_EQ(first->through, start + 1);
  // Reading on from through finds only start+4, a short page, so caughtUp holds.
  auto rest = changes.Read(ctx, {.after = first->through, .project = "p1", .limit = 5});
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->changes.size(), 1u);
  EXPECT_EQ(rest->changes[0].seq, start + 4);
  EXPECT_TRUE(rest->caughtUp);
  EXPECT_EQ(rest->through, start + 5)
      << "past the other project's newest change, which it need not read again";
}

}  // namespace
}  // namespace zarn::service
