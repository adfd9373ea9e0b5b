/*
 * Pins the exact JSON that each entity conversion produces for user rows and their twins. The
 * fields of pools, physical volumes and host devices are checked directly instead. Every row is
 * stamped with kCreated, so one expected time string serves all the checks.
 */
#include "internal/service/conversions.h"

#include <gtest/gtest.h>

#include "internal/json/writer.h"

namespace zarn::service {
namespace {

using namespace std::chrono;

// Its 123456789 ns fraction appears as .123456 in every expected time, so formatting keeps
// microseconds and cuts the rest rather than rounding.
const Time kCreated = Time(sys_days(year(2025) / 3 / 1)) + 9h + 5min + 7s + 123456789ns;

template <typename Record>
std::string body(const Record& r) {
  // Dereferences the encoder's result, so a conversion the encoder cannot write would fail the
  // test here; each expected body ends with the newline the encoder adds.
  return *json::encodeBody(r);
}

TEST(ConversionsTest, VMsAndTheirTwins) {
  store::VMEntity vm{.ID = "v1",
                     .Kind = "VM",
                     .SpecName = "web <1>",
                     .SpecMemory = 1024,
                     .SpecCPU = 2,
                     .SpecLogin = "ubuntu",
                     .SpecPass = "secret",
                     .CreatedAt = kCreated,
                     .Phase = "CREATED",
                     .DeletedAt = kCreated,
                     .ProjectID = "u1"};
  // The row's DeletedAt and ProjectID appear nowhere in the body, and the unset UpdatedAt is left
  // out. The unset cpuPercent and port show as null, and the "VM" kind gets no ownerId.
  EXPECT_EQ(
      body(vmEntityToModel(vm)),
      R"({"spec":{"name":"web \u003c1\u003e","memoryMb":1024,"cpuCores":2,"cpuPercent":null,"login":"ubuntu",)"
      R"("password":"secret"},"status":{"id":"v1","port":null,"createdAt":"2025-03-01T09:05:07.123456",)"
      R"("phase":"CREATED"}})"
      "\n");

  // A copy of the user VM that changes only its kind and three values, so the two bodies differ
  // just where the twin rule and those values apply.
  store::VMEntity twin = vm;
  twin.Kind = "ComputeVM";
  twin.SpecPercent = 50;
  twin.StatusPort = 5901;
  // One second on, the seconds move from 07 to 08 while the fraction stays .123456.
  twin.UpdatedAt = kCreated + 1s;
  EXPECT_EQ(
      body(vmEntityToModel(twin)),
      R"({"spec":{"name":"web \u003c1\u003e","memoryMb":1024,"cpuCores":2,"cpuPercent":50,"login":"ubuntu",)"
      R"("password":"secret"},"status":{"id":"v1","port":5901,"createdAt":"2025-03-01T09:05:07.123456",)"
      R"("updatedAt":"2025-03-01T09:05:08.123456","phase":"CREATED"},"ownerId":""})"
      "\n")
      << "a twin without an owner still shows ownerId";
}

TEST(ConversionsTest, DisksAttachmentsPoolsVolumesAndDevices) {
  store::BlockDeviceEntity disk{.ID = "d1",
                                .Kind = "BlockStorageDisk",
                                .SpecName = "data",
                                .SpecSizeGb = 10,
                                .CreatedAt = kCreated,
                                .Phase = "DONE",
                                .OwnerID = "d0",
                                .LvName = "disk-data"};
  // A twin disk keeps its stored owner "d0". The unset pool reads as "" through value_or, and the
  // unset device path and error are left out.
  EXPECT_EQ(body(diskEntityToModel(disk)),
            R"({"spec":{"name":"data","sizeGb":10,"poolId":""},"status":{"id":"d1",)"
            R"("createdAt":"2025-03-01T09:05:07.123456","phase":"DONE","lvName":"disk-data"},"ownerId":"d0"})"
            "\n");

  store::AttachmentEntity att{.ID = "a1",
                              .Kind = "Attachment",
                              .SpecVMID = "v1",
                              .SpecDiskID = "d0",
                              .CreatedAt = kCreated,
                              .Phase = "CREATED",
                              .ProjectID = "u1"};
  // Kind "Attachment" is a user record, so no ownerId appears, and the unset device name and
  // deletion time show as null.
  EXPECT_EQ(body(attachmentEntityToModel(att)),
            R"({"spec":{"vmId":"v1","diskId":"d0","deviceName":null,"deletedAt":null},)"
            R"("status":{"id":"a1","createdAt":"2025-03-01T09:05:07.123456","phase":"CREATED"}})"
            "\n");

  store::StoragePoolEntity pool{.ID = "p1",
                                .OwnerID = "p0",
                                .Name = "fast",
                                .Type = "lvm",
                                .VgName = "vg-fast",
                                .Phase = "CREATED",
                                .CreatedAt = kCreated,
                                .UpdatedAt = kCreated};
  // Pools pass their owner through with no twin rule; the empty InitialPVs and the unset sizes do
  // not appear in the body.
  EXPECT_EQ(
      body(storagePoolEntityToModel(pool)),
      R"({"spec":{"name":"fast","type":"lvm","vgName":"vg-fast"},"status":{"id":"p1","phase":"CREATED",)"
      R"("createdAt":"2025-03-01T09:05:07.123456","updatedAt":"2025-03-01T09:05:07.123456"},"ownerId":"p0"})"
      "\n");

  store::PhysicalVolumeEntity pv{.ID = "v9",
                                 .PoolID = "p0",
                                 .StableID = "wwn-1",
                                 .DisplayName = "sdb",
                                 .SizeBytes = 1 << 20,
                                 .Phase = "DONE",
                                 .ErrorMessage = "",
                                 .CreatedAt = kCreated,
                                 .UpdatedAt = kCreated};
  auto pvModel = physicalVolumeEntityToModel(pv);
  // The unset owner stays unset, because physical volumes take no twin rule.
  EXPECT_FALSE(pvModel.OwnerID);
  // A stored empty error stays a present empty string rather than becoming absent.
  EXPECT_EQ(pvModel.Status.ErrorMessage, std::optional<std::string>(""));

  store::BlockDeviceEntityHost dev{.StableID = "wwn-1",
                                   .DisplayName = "sdb",
                                   .SizeBytes = 7,
                                   .Model = "m",
                                   .Serial = "s",
                                   .State = "free",
                                   .LastSeenAt = kCreated};
  auto devModel = blockDeviceHostEntityToModel(dev);
  EXPECT_EQ(devModel.LastSeenAt, "2025-03-01T09:05:07.123456");
  // An unset current pool is copied as unset, not turned into "".
  EXPECT_FALSE(devModel.CurrentPoolID);
}

}  // namespace
}  // namespace zarn::service
