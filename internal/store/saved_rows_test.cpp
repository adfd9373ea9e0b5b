// Behaviour that every upserting repository shares: the save's insert and update halves, NULL
// round trips, missing rows, deletes and the owner lookups of agent-facing twins.
#include <gtest/gtest.h>

#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/errors.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/query.h"
#include "internal/store/repo_test_fixture.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/user_repo.h"
#include "internal/store/vm_repo.h"

namespace zarn::store {
namespace {

// For each table: bare() leaves every optional column absent; full() sets every column, each to
// a value that differs from bare(), so an update that skips a column shows up in the comparison.

struct VMRows {
  static VMRepo repo(std::shared_ptr<dqlite::DB> db) { return NewVMRepo(std::move(db)); }
  static VMEntity bare(std::string id) {
    return {.ID = id,
            .Kind = "VM",
            .SpecName = "web",
            .SpecMemory = 1024,
            .SpecCPU = 2,
            .SpecLogin = "ubuntu",
            .SpecPass = "secret",
            .CreatedAt = at(0s),
            .Phase = "CREATED"};
  }
  // Kind, name and every optional field differ from bare(). The Cyrillic spec name also checks
  // that non-ASCII text round-trips unchanged.
  static VMEntity full(std::string id) {
    return {.ID = id,
            .Kind = "ComputeVM",
            .SpecName = "база",
            .SpecMemory = 4096,
            .SpecCPU = 8,
            .SpecPercent = 50,
            .SpecLogin = "admin",
            .SpecPass = "other",
            .StatusPort = 5901,
            .CreatedAt = at(1h),
            .UpdatedAt = at(2h),
            .Phase = "DONE",
            .DeletedAt = at(3h),
            .OwnerID = "some-vm",
            .ProjectID = "some-project",
            .ErrorMessage = "no room for the guest"};
  }
};

struct DiskRows {
  static DiskRepo repo(std::shared_ptr<dqlite::DB> db) { return NewDiskRepo(std::move(db)); }
  static BlockDeviceEntity bare(std::string id) {
    return {.ID = id,
            .Kind = "Disk",
            .SpecName = "data",
            .SpecSizeGb = 10,
            .CreatedAt = at(0s),
            .Phase = "CREATED",
            .LvName = "lv-data"};
  }
  // LvName is required in both rows, so here it differs in value rather than in presence.
  static BlockDeviceEntity full(std::string id) {
    return {.ID = id,
            .Kind = "BlockStorageDisk",
            .SpecName = "logs",
            .SpecSizeGb = 20,
            .StatusSizeGb = 21,
            .CreatedAt = at(1h),
            .UpdatedAt = at(2h),
            .Phase = "DONE",
            .DeletedAt = at(3h),
            .OwnerID = "some-disk",
            .ProjectID = "some-project",
            .PoolID = "some-pool",
            .DevicePath = "/dev/vg0/lv-logs",
            .LvName = "lv-logs",
            .ErrorMessage = "volume group has no room"};
  }
};

struct AttachmentRows {
  static AttachmentRepo repo(std::shared_ptr<dqlite::DB> db) { return NewAttachmentRepo(std::move(db)); }
  static AttachmentEntity bare(std::string id) {
    return {.ID = id,
            .Kind = "Attachment",
            .SpecVMID = "vm-1",
            .SpecDiskID = "disk-1",
            .CreatedAt = at(0s),
            .Phase = "CREATED"};
  }
  // SpecDiskID holds a disk name here, the way a twin attachment refers to its disk, rather than a
  // disk id.
  static AttachmentEntity full(std::string id) {
    return {.ID = id,
            .Kind = "ComputeAttachment",
            .SpecVMID = "vm-2",
            .SpecDiskID = "data",
            .SpecDeviceName = "vdb",
            .SpecDeletedAt = at(1h),
            .CreatedAt = at(2h),
            .UpdatedAt = at(3h),
            .Phase = "DONE",
            .OwnerID = "some-attachment",
            .ProjectID = "some-project"};
  }
};

struct StoragePoolRows {
  static StoragePoolRepo repo(std::shared_ptr<dqlite::DB> db) { return NewStoragePoolRepo(std::move(db)); }
  static StoragePoolEntity bare(std::string id) {
    return {.ID = id,
            .Name = "fast",
            .Type = "lvm",
            .VgName = "vg-fast",
            .Phase = "CREATED",
            .CreatedAt = at(0s),
            .UpdatedAt = at(0s)};
  }
  // SizeBytes is 2^40 and FreeBytes 2^39, both above 32 bits. A value narrowed on the way in or
  // out would fail the comparison.
  static StoragePoolEntity full(std::string id) {
    return {.ID = id,
            .OwnerID = "some-pool",
            .Name = "slow",
            .Type = "lvm-thin",
            .VgName = "vg-slow",
            .SizeBytes = 1LL << 40,
            .FreeBytes = 1LL << 39,
            .Phase = "ERROR",
            .ErrorMessage = "vgcreate failed",
            .CreatedAt = at(1h),
            .UpdatedAt = at(2h)};
  }
};

struct PhysicalVolumeRows {
  static PhysicalVolumeRepo repo(std::shared_ptr<dqlite::DB> db) {
    return NewPhysicalVolumeRepo(std::move(db));
  }
  static PhysicalVolumeEntity bare(std::string id) {
    return {.ID = id,
            .PoolID = "pool-1",
            .StableID = "wwn-1",
            .DisplayName = "sda",
            .Phase = "CREATED",
            .CreatedAt = at(0s),
            .UpdatedAt = at(0s)};
  }
  // 500107862016 is above 2^32 (4294967296) for the same reason.
  static PhysicalVolumeEntity full(std::string id) {
    return {.ID = id,
            .OwnerID = "some-volume",
            .PoolID = "pool-2",
            .StableID = "wwn-2",
            .DisplayName = "sdb",
            .SizeBytes = 500107862016,
            .Phase = "ERROR",
            .ErrorMessage = "pvcreate failed",
            .CreatedAt = at(1h),
            .UpdatedAt = at(2h)};
  }
};

struct UserRows {
  static UserRepo repo(std::shared_ptr<dqlite::DB> db) { return NewUserRepo(std::move(db)); }
  static UserEntity bare(std::string id) {
    return {.ID = id, .Login = "alice", .PasswordHash = "$2a$10$first", .Role = "user", .CreatedAt = at(0s)};
  }
  // Users have no optional columns here, so full() differs from bare() in the value of every field
  // but ID.
  static UserEntity full(std::string id) {
    return {.ID = id, .Login = "bob", .PasswordHash = "$2a$10$second", .Role = "admin", .CreatedAt = at(1h)};
  }
};

template <typename Rows>
class SavedRowsTest : public RepoTest {
 protected:
  // The repository type is whatever the row type's factory returns. Base members are initialised
  // first, so RepoTest's db is already set when this member is built.
  decltype(Rows::repo(nullptr)) repo = Rows::repo(db);
};

using Upserting =
    ::testing::Types<VMRows, DiskRows, AttachmentRows, StoragePoolRows, PhysicalVolumeRows, UserRows>;
// Every typed test of this suite runs once per listed row type.
TYPED_TEST_SUITE(SavedRowsTest, Upserting);

// Three saves on one id: insert, update, and update back. The second save writes full() but must
// keep the first save's CreatedAt, so the expectation copies bare's time. The third save must
// clear every optional that full() set.
TYPED_TEST(SavedRowsTest, SaveInsertsThenOverwritesEveryColumnButCreatedAt) {
  auto& repo = this->repo;
  auto bare = TypeParam::bare("row-1");
  ASSERT_TRUE(repo.Save(this->ctx, bare));
  auto stored = repo.FindByID(this->ctx, "row-1");
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, bare) << "absent optionals come back absent";

  auto full = TypeParam::full("row-1");
  ASSERT_TRUE(repo.Save(this->ctx, full));
  auto expected = full;
  expected.CreatedAt = bare.CreatedAt;
  EXPECT_EQ(*repo.FindByID(this->ctx, "row-1"), expected);

  ASSERT_TRUE(repo.Save(this->ctx, bare));
  EXPECT_EQ(*repo.FindByID(this->ctx, "row-1"), bare) << "an update writes absent values as NULL";
}

// The delete checks run only for repositories that offer DeleteByID on the handle. Deleting an id
// that does not exist must still succeed and must not touch the other row.
TYPED_TEST(SavedRowsTest, MissingRowIsNotFoundAndDeletingItSucceeds) {
  auto& repo = this->repo;
  auto row = TypeParam::bare("row-1");
  ASSERT_TRUE(repo.Save(this->ctx, row));
  EXPECT_TRUE(failsWith(repo.FindByID(this->ctx, "row-2"), ErrNotFound));

  if constexpr (requires { repo.DeleteByID(this->ctx, "row-1"); }) {
    EXPECT_TRUE(repo.DeleteByID(this->ctx, "row-2"));
    EXPECT_TRUE(repo.FindByID(this->ctx, "row-1")) << "deleting another id leaves the row";
    ASSERT_TRUE(repo.DeleteByID(this->ctx, "row-1"));
    EXPECT_TRUE(failsWith(repo.FindByID(this->ctx, "row-1"), ErrNotFound));
  }
}

// For each twin table: the reported state of a row as FindReportedStates reads it, and a row
// with the columns a report writes taken from another.
struct VMReports : VMRows {
  // The field order follows ReportedColumns: the id, then the keys a report finds the row by, then
  // the reported values. A VM has no extra keys.
  static VMReportedState reported(const VMEntity& e) { return {e.ID, e.Phase, e.StatusPort}; }
  static VMEntity withReported(VMEntity row, const VMEntity& from) {
    row.Phase = from.Phase;
    row.StatusPort = from.StatusPort;
    return row;
  }
};
struct DiskReports : DiskRows {
  // SpecName and OwnerID are the keys a report finds a disk twin by. Phase, StatusSizeGb and
  // DevicePath are what it writes.
  static DiskReportedState reported(const BlockDeviceEntity& e) {
    return {e.ID, e.SpecName, e.OwnerID, e.Phase, e.StatusSizeGb, e.DevicePath};
  }
  // Only the written columns are copied from `from`, so the keys stay as in `row`. Since full()
  // has a different name and owner, a report that wrote its keys would fail the final comparison.
  static BlockDeviceEntity withReported(BlockDeviceEntity row, const BlockDeviceEntity& from) {
    row.Phase = from.Phase;
    row.StatusSizeGb = from.StatusSizeGb;
    row.DevicePath = from.DevicePath;
    return row;
  }
};
struct AttachmentReports : AttachmentRows {
  static AttachmentReportedState reported(const AttachmentEntity& e) { return {e.ID, e.Phase}; }
  static AttachmentEntity withReported(AttachmentEntity row, const AttachmentEntity& from) {
    row.Phase = from.Phase;
    return row;
  }
};

template <typename Rows>
class ReportedStateTest : public SavedRowsTest<Rows> {
 protected:
  // The reported state of `from` written over row `id` within a transaction of its own.
  Result<bool> writeReported(const std::string& id, decltype(Rows::full("")) from, std::string_view phase) {
    from.ID = id;
    auto tx = this->db->begin(this->ctx);
    if (!tx) return fail(tx.error());
    auto written = this->repo.UpdateReportedState(this->ctx, *tx, Rows::reported(from), at(5h), phase);
    if (auto st = tx->commit(this->ctx); !st) return fail(st.error());
    return written;
  }
};

using Reporting = ::testing::Types<VMReports, DiskReports, AttachmentReports>;
TYPED_TEST_SUITE(ReportedStateTest, Reporting);

// A report writes its columns and the update time alone, and only over a row that is there and
// still in the phase the report read: a twin a handler deleted or moved on since keeps what the
// handler left. Keys that find a twin (a disk's name and owner) are read, never written.
TYPED_TEST(ReportedStateTest, AReportWritesItsColumnsOnlyOverARowStillInItsPhase) {
  auto& repo = this->repo;
  const auto bare = TypeParam::bare("row-1");
  const auto full = TypeParam::full("row-1");
  // No row exists yet, so the report matches nothing, returns false, and must not create the row.
  auto written = this->writeReported("row-1", full, bare.Phase);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_FALSE(*written);
  EXPECT_TRUE(failsWith(repo.FindByID(this->ctx, "row-1"), ErrNotFound));

  ASSERT_TRUE(repo.Save(this->ctx, bare));
  // FindReportedStates by kind returns exactly the saved row's id, keys and values, and nothing
  // else.
  auto states = repo.FindReportedStates(this->ctx, bare.Kind);
  ASSERT_TRUE(states);
  EXPECT_EQ(*states, std::vector{TypeParam::reported(bare)});

  // The phase given differs from the stored CREATED, so nothing is written and the row still
  // equals bare.
  written = this->writeReported("row-1", full, "another phase");
  ASSERT_TRUE(written && !*written);
  EXPECT_EQ(*repo.FindByID(this->ctx, "row-1"), bare);

  // The phase given matches the stored one. The expected row is bare with full's reported columns
  // and UpdatedAt at 5h, the time writeReported passes; every other column must stay as saved.
  written = this->writeReported("row-1", full, bare.Phase);
  ASSERT_TRUE(written && *written);
  auto expected = TypeParam::withReported(bare, full);
  expected.UpdatedAt = at(5h);
  EXPECT_EQ(*repo.FindByID(this->ctx, "row-1"), expected);

  ASSERT_TRUE(repo.DeleteByID(this->ctx, "row-1"));
  // After the delete there is no row in any phase, so even full's phase finds nothing to write.
  written = this->writeReported("row-1", full, full.Phase);
  ASSERT_TRUE(written && !*written);
  EXPECT_TRUE(failsWith(repo.FindByID(this->ctx, "row-1"), ErrNotFound));
}

template <typename Rows>
class UserRowsTest : public SavedRowsTest<Rows> {};

using Deletable = ::testing::Types<VMRows, DiskRows, AttachmentRows>;
TYPED_TEST_SUITE(UserRowsTest, Deletable);

// An entity with a SpecDeletedAt member gets the deletion mark there and any other gets it in
// DeletedAt, both at 3h. bare() leaves either absent, so the mark alone separates read from
// deleting.
template <typename Entity>
void markDeletionAsked(Entity& e) {
  if constexpr (requires { e.SpecDeletedAt; }) {
    e.SpecDeletedAt = at(3h);
  } else {
    e.DeletedAt = at(3h);
  }
}

// A worker's copy of the agent's result, read before the user asked for the deletion and saved
// after, must not write the deletion away: the row stays as the deletion left it.
TYPED_TEST(UserRowsTest, UpdateUnlessDeletedLeavesARowWhoseDeletionWasAsked) {
  auto& repo = this->repo;
  const auto read = TypeParam::bare("row-1");
  ASSERT_TRUE(repo.Save(this->ctx, read));
  auto deleting = read;
  markDeletionAsked(deleting);
  // The deletion request is stored as an ordinary save over the row just read.
  ASSERT_TRUE(repo.Save(this->ctx, deleting));

  auto copied = TypeParam::full("row-1");
  // copied takes the stored CreatedAt so that, once it is written, the row compares equal to
  // copied as it is.
  copied.CreatedAt = read.CreatedAt;
  auto updated = repo.UpdateUnlessDeleted(this->ctx, copied);
  ASSERT_TRUE(updated) << updated.error().message();
  // false: the copy is refused while the deletion mark is set, and the row keeps the mark and its
  // other values.
  EXPECT_FALSE(*updated);
  EXPECT_EQ(*repo.FindByID(this->ctx, "row-1"), deleting);

  // Saving read again clears the mark, because bare() leaves it absent, so the same copy is now
  // accepted.
  ASSERT_TRUE(repo.Save(this->ctx, read));
  updated = repo.UpdateUnlessDeleted(this->ctx, copied);
  ASSERT_TRUE(updated && *updated) << "a row nobody deletes takes the copy";
  EXPECT_EQ(*repo.FindByID(this->ctx, "row-1"), copied);

  ASSERT_TRUE(repo.DeleteByID(this->ctx, "row-1"));
  updated = repo.UpdateUnlessDeleted(this->ctx, copied);
  ASSERT_TRUE(updated);
  EXPECT_FALSE(*updated) << "nor is a deleted row written again";
}

template <typename Rows>
class RemovableRowsTest : public SavedRowsTest<Rows> {
 protected:
  // As a report writes a logical row, within its transaction.
  template <typename Entity>
  Result<bool> updateInPhase(const Entity& row, std::string_view phase) {
    // updated starts as a success so it holds a value even if the step never runs.
    Result<bool> updated = false;
    auto done = inTransaction(*this->db, this->ctx, [&](dqlite::Tx& tx) -> Status {
      updated = this->repo.UpdateInPhase(this->ctx, tx, row, phase);
      // A failed update becomes a failed Status so inTransaction rolls back. The outer check then
      // returns that error rather than updated.
      return updated ? Status() : fail(updated.error());
    });
    if (!done) return fail(done.error());
    return updated;
  }
};

using Removable = ::testing::Types<StoragePoolRows, PhysicalVolumeRows>;
TYPED_TEST_SUITE(RemovableRowsTest, Removable);

// An agent's report read before the user asked for the removal and copied after must not write
// the removal away; a row still in the phase it was read in takes the copy.
TYPED_TEST(RemovableRowsTest, UpdateInPhaseLeavesARowAnotherWriterMovedOn) {
  auto& repo = this->repo;
  const auto read = TypeParam::bare("row-1");
  auto removing = read;
  // The removal phase is DELETING for pools and REMOVING for physical volumes. Either one differs
  // from bare's CREATED, which is the phase passed below.
  removing.Phase = std::is_same_v<TypeParam, StoragePoolRows> ? "DELETING" : "REMOVING";
  ASSERT_TRUE(repo.Save(this->ctx, removing));
  auto copied = TypeParam::full("row-1");
  copied.CreatedAt = read.CreatedAt;
  // The copy claims the row is still CREATED, the phase it was read in, but the row has moved on.
  // So false, and the removal phase stays.
  auto updated = this->updateInPhase(copied, read.Phase);
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_FALSE(*updated);
  EXPECT_EQ(*repo.FindByID(this->ctx, "row-1"), removing);

  ASSERT_TRUE(repo.Save(this->ctx, read));
  // With the row back in CREATED, the phase matches and the whole copy is written.
  updated = this->updateInPhase(copied, read.Phase);
  ASSERT_TRUE(updated && *updated);
  EXPECT_EQ(*repo.FindByID(this->ctx, "row-1"), copied);

  ASSERT_TRUE(repo.DeleteByID(this->ctx, "row-1"));
  updated = this->updateInPhase(copied, read.Phase);
  ASSERT_TRUE(updated);
  EXPECT_FALSE(*updated) << "nor is a deleted row written again";
}

template <typename Rows>
class TwinRowsTest : public SavedRowsTest<Rows> {};

using Twinned = ::testing::Types<VMRows, DiskRows, AttachmentRows, StoragePoolRows, PhysicalVolumeRows>;
TYPED_TEST_SUITE(TwinRowsTest, Twinned);

TYPED_TEST(TwinRowsTest, FindsAndDeletesTheTwinsOfAnOwner) {
  auto& repo = this->repo;
  auto owner = TypeParam::bare("owner");
  auto twin = TypeParam::full("twin");
  // Only twin points at owner. stranger keeps full()'s own owner id, which names no saved row.
  twin.OwnerID = owner.ID;
  auto stranger = TypeParam::full("stranger");
  ASSERT_TRUE(repo.Save(this->ctx, owner));
  ASSERT_TRUE(repo.Save(this->ctx, twin));
  ASSERT_TRUE(repo.Save(this->ctx, stranger));

  // Exactly one twin is expected. twin has no twin of its own, so looking up by its id is
  // ErrNotFound.
  auto found = repo.FindByOwnerID(this->ctx, "owner");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->ID, "twin");
  EXPECT_TRUE(failsWith(repo.FindByOwnerID(this->ctx, "twin"), ErrNotFound));

  // A repository offers DeleteByOwnerID either on the handle or on a transaction. The block runs
  // for whichever exists and is skipped when there is neither.
  if constexpr (
      requires { repo.DeleteByOwnerID(this->ctx, "owner"); } ||
      requires(dqlite::Tx & tx) { repo.DeleteByOwnerID(this->ctx, tx, "owner"); }) {
    // A VM's twins go with its handler, owned copies within a report's transaction.
    auto deleteTwinsOf = [&](std::string_view owner) -> Status {
      if constexpr (requires { repo.DeleteByOwnerID(this->ctx, owner); }) {
        return repo.DeleteByOwnerID(this->ctx, owner);
      } else {
        return inTransaction(*this->db, this->ctx,
                             [&](dqlite::Tx& tx) { return repo.DeleteByOwnerID(this->ctx, tx, owner); });
      }
    };
    // Deleting the twins of an owner that has none still succeeds.
    EXPECT_TRUE(deleteTwinsOf("nobody"));
    ASSERT_TRUE(deleteTwinsOf("owner"));
    EXPECT_TRUE(failsWith(repo.FindByID(this->ctx, "twin"), ErrNotFound));
    EXPECT_TRUE(repo.FindByID(this->ctx, "owner")) << "the owner itself stays";
    EXPECT_TRUE(repo.FindByID(this->ctx, "stranger")) << "twins of other owners stay";
  }
}

}  // namespace
}  // namespace zarn::store
