// The finders of the resource repositories beyond id and owner lookups, and how their errors
// reach the caller.
#include <gtest/gtest.h>

#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/errors.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/repo_test_fixture.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/vm_repo.h"

namespace zarn::store {
namespace {

using ResourceReposTest = RepoTest;

// A minimal VM row whose spec name equals its id. All other required fields are fixed, so the rows
// a test builds differ only in id and kind.
VMEntity vm(std::string id, std::string kind) {
  return {.ID = id,
          .Kind = kind,
          .SpecName = id,
          .SpecMemory = 512,
          .SpecCPU = 1,
          .SpecLogin = "u",
          .SpecPass = "p",
          .CreatedAt = at(0s),
          .Phase = "CREATED"};
}

// Three rows over two kinds, then one case per kind plus "Disk", a kind no vm row has. An
// unmatched kind must come back as a successful empty list, not as ErrNotFound. IDs are compared
// sorted because the finder leaves the order open.
TEST_F(ResourceReposTest, VMsAreListedByKind) {
  auto repo = NewVMRepo(db);
  for (const auto& e : {vm("a", "VM"), vm("b", "VM"), vm("c", "ComputeVM")}) ASSERT_TRUE(repo.Save(ctx, e));

  struct Case {
    std::string kind;
    IDs want;
  };
  for (const auto& c : {Case{"VM", {"a", "b"}}, Case{"ComputeVM", {"c"}}, Case{"Disk", {}}}) {
    auto found = repo.FindAllByKind(ctx, c.kind);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(sortedIDs(*found), c.want) << c.kind;
  }
}

TEST_F(ResourceReposTest, FinderErrorsReachTheCallerUnchanged) {
  auto repo = NewVMRepo(db);
  ASSERT_TRUE(repo.Save(ctx, vm("a", "VM")));
  // The row still exists but created_at no longer reads as a time, so every finder that scans it
  // must fail with the scan error.
  ASSERT_TRUE(db->exec(ctx, "UPDATE vm SET created_at = 'not a time' WHERE id = 'a'"));

  auto one = repo.FindByID(ctx, "a");
  ASSERT_FALSE(one);
  // queryOne maps only "no row" to ErrNotFound. A row that exists but fails to scan must surface
  // as its own error, or a caller would treat a corrupt row as absent.
  EXPECT_FALSE(is(one.error(), ErrNotFound)) << "an unreadable row is not a missing one";
  EXPECT_FALSE(repo.FindAllByKind(ctx, "VM")) << "one unreadable row fails the whole list";

  // A context canceled before the call. Looking up an id that does not exist still yields
  // ErrCanceled, not ErrNotFound, so cancellation is reported before any row lookup result. The
  // error must be the sentinel itself with its own message, for one lookup, a list and a delete
  // alike.
  auto [canceled, cancel] = ctx.withCancel();
  cancel();
  auto gone = repo.FindByID(canceled, "missing");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is(gone.error(), ErrCanceled));
  EXPECT_EQ(gone.error().message(), ErrCanceled.message()) << "no prefix";
  EXPECT_TRUE(failsWith(repo.FindAllByKind(canceled, "VM"), ErrCanceled));
  EXPECT_TRUE(failsWith(repo.DeleteByID(canceled, "a"), ErrCanceled));
}

TEST_F(ResourceReposTest, DisksAreFoundByKindAndName) {
  auto repo = NewDiskRepo(db);
  auto disk = [](std::string id, std::string kind, std::string name) {
    return BlockDeviceEntity{.ID = id,
                             .Kind = kind,
                             .SpecName = name,
                             .SpecSizeGb = 1,
                             .CreatedAt = at(0s),
                             .Phase = "CREATED",
                             .LvName = "lv-" + id};
  };
  // The spec name "data" appears under two kinds, so a match on name alone would be ambiguous. A
  // third row gives "Disk" a second name.
  for (const auto& e :
       {disk("d1", "Disk", "data"), disk("t1", "BlockStorageDisk", "data"), disk("d2", "Disk", "logs")}) {
    ASSERT_TRUE(repo.Save(ctx, e));
  }

  struct Case {
    std::string kind, name, want;
  };
  // Each empty want expects ErrNotFound: "logs" exists only under Disk, and "Data" differs from
  // "data" only in case, so the name match is case-sensitive.
  for (const auto& c :
       {Case{"Disk", "data", "d1"}, Case{"BlockStorageDisk", "data", "t1"}, Case{"Disk", "logs", "d2"},
        Case{"BlockStorageDisk", "logs", ""}, Case{"Disk", "Data", ""}}) {
    auto found = repo.FindByKindAndName(ctx, c.kind, c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(failsWith(found, ErrNotFound)) << c.kind << " " << c.name;
      continue;
    }
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->ID, c.want);
  }
  // The list by kind leaves out t1 even though it shares the name "data" with d1.
  EXPECT_EQ(sortedIDs(*repo.FindAllByKind(ctx, "Disk")), (IDs{"d1", "d2"}));
}

TEST_F(ResourceReposTest, AttachmentsAreFoundByVMAndByDiskIDOrName) {
  auto repo = NewAttachmentRepo(db);
  auto attachment = [](std::string id, std::string kind, std::string vmID, std::string diskID) {
    return AttachmentEntity{.ID = id,
                            .Kind = kind,
                            .SpecVMID = vmID,
                            .SpecDiskID = diskID,
                            .CreatedAt = at(0s),
                            .Phase = "CREATED"};
  };
  // The twin names the disk by its name "data"; the user's row by the disk's id.
  for (const auto& e : {attachment("user", "Attachment", "vm-1", "disk-1"),
                        attachment("twin", "ComputeAttachment", "vm-1", "data"),
                        attachment("other", "Attachment", "vm-2", "disk-2")}) {
    ASSERT_TRUE(repo.Save(ctx, e));
  }

  // Both attachments of vm-1 are listed, whatever their kind.
  EXPECT_EQ(sortedIDs(*repo.FindAllBySpecVMID(ctx, "vm-1")), (IDs{"twin", "user"}));
  EXPECT_EQ(sortedIDs(*repo.FindAllBySpecDiskID(ctx, "disk-1")), (IDs{"user"}));
  // The disk filter compares the stored text as it is, so the twin's disk name finds only the
  // twin. An id no row holds gives an empty list.
  EXPECT_EQ(sortedIDs(*repo.FindAllBySpecDiskID(ctx, "data")), (IDs{"twin"}));
  EXPECT_EQ(sortedIDs(*repo.FindAllBySpecDiskID(ctx, "disk-3")), IDs{});
  EXPECT_EQ(sortedIDs(*repo.FindAllByKind(ctx, "Attachment")), (IDs{"other", "user"}));
}

// A pool created and updated at the same instant. Passing ownerID makes it an owned copy instead
// of a logical pool.
StoragePoolEntity pool(std::string id, std::string name, Time createdAt,
                       std::optional<std::string> ownerID = {}) {
  return {.ID = id,
          .OwnerID = ownerID,
          .Name = name,
          .Type = "lvm",
          .VgName = "vg-" + name,
          .Phase = "CREATED",
          .CreatedAt = createdAt,
          .UpdatedAt = createdAt};
}

// Logical pools must come back ordered by creation time, not save order. They are saved as p2
// (2min), p3 (3min), p1 (1min) and expected as p1, p2, p3. o1 at 0s would sort first if owned rows
// leaked in, so its absence shows the owner filter.
TEST_F(ResourceReposTest, LogicalPoolsComeOldestFirstAndNeverAsOwnedCopies) {
  auto repo = NewStoragePoolRepo(db);
  // Saved out of creation order; the owned copy of "fast" is older than every logical pool.
  for (const auto& e :
       {pool("p2", "slow", at(2min)), pool("p3", "cold", at(3min)), pool("p1", "fast", at(1min)),
        pool("o1", "fast", at(0s), "p1"), pool("o9", "orphan", at(0s), "p9")}) {
    ASSERT_TRUE(repo.Save(ctx, e));
  }

  auto logical = repo.FindAllLogical(ctx);
  ASSERT_TRUE(logical) << logical.error().message();
  // The IDs are collected in returned order, not sorted, since the order is what is checked.
  IDs order;
  for (const auto& p : *logical) order.push_back(p.ID);
  EXPECT_EQ(order, (IDs{"p1", "p2", "p3"}));
  // Owned rows are listed whether or not their owner exists: o9 points at p9, which was never
  // saved.
  EXPECT_EQ(sortedIDs(*repo.FindAllOwned(ctx)), (IDs{"o1", "o9"}));

  // Finds p1 even though the owned copy o1 carries the same name "fast".
  EXPECT_EQ(repo.FindLogicalByName(ctx, "fast")->ID, "p1");
  EXPECT_TRUE(failsWith(repo.FindLogicalByName(ctx, "orphan"), ErrNotFound)) << "only an owned copy has it";
}

TEST_F(ResourceReposTest, PhysicalVolumesAreListedByPoolAndOwnership) {
  auto repo = NewPhysicalVolumeRepo(db);
  auto volume = [](std::string id, std::string poolID, std::optional<std::string> ownerID = {}) {
    return PhysicalVolumeEntity{.ID = id,
                                .OwnerID = ownerID,
                                .PoolID = poolID,
                                .StableID = "wwn-" + id,
                                .DisplayName = id,
                                .Phase = "CREATED",
                                .CreatedAt = at(0s),
                                .UpdatedAt = at(0s)};
  };
  for (const auto& e : {volume("a", "pool-1"), volume("b", "pool-1"), volume("c", "pool-2"),
                        volume("a-owned", "pool-1", "a")}) {
    ASSERT_TRUE(repo.Save(ctx, e));
  }

  // "a-owned" sits in pool-1 but is owned, so the pool lookup leaves it out. A pool with no
  // volumes gives an empty list.
  EXPECT_EQ(sortedIDs(*repo.FindLogicalByPoolID(ctx, "pool-1")), (IDs{"a", "b"}));
  EXPECT_EQ(sortedIDs(*repo.FindLogicalByPoolID(ctx, "pool-3")), IDs{});
  // Logical means without an owner, across every pool.
  EXPECT_EQ(sortedIDs(*repo.FindAllLogical(ctx)), (IDs{"a", "b", "c"}));
  EXPECT_EQ(sortedIDs(*repo.FindAllOwned(ctx)), (IDs{"a-owned"}));
}

}  // namespace
}  // namespace zarn::store
