/*
 * Fixes the exact JSON text each domain record encodes to, byte for byte, so any change in member
 * order, omission rules, escaping or number format fails a case. Each case builds a record with
 * designated initializers, leaves everything else at its default, encodes it and compares the
 * text, or the writer's error, with the expected string. The cases set user records against their
 * agent twins, set optionals against unset ones, and ordinary values against ones the writer must
 * escape, replace or refuse.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/capacity.h"
#include "internal/domain/disk.h"
#include "internal/domain/event.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/user.h"
#include "internal/domain/vm.h"
#include "internal/json/writer.h"

namespace zarn::domain {
namespace {

// T can also be a list, as the empty vector case shows, where the expected text is "[]".
template <typename T>
std::string encoded(const T& record) {
  // Each call uses a fresh writer, so no text or failure carries over from one case to the next.
  json::Writer w;
  encode(w, record);
  // The status is checked after encode, so a value the writer refuses, such as a NaN load, yields
  // its error message instead of partial text.
  if (auto status = w.status(); !status) return "error: " + status.error().message();
  return w.text();
}

// A timestamp text with six fractional digits. Records hold times as strings, so it is copied into
// a std::string and must reappear in the output verbatim.
constexpr std::string_view kCreated = "2025-03-01T09:05:07.123456";
// It differs from kCreated, so mixing up createdAt, updatedAt and deletedAt in a table would show
// in the output.
constexpr std::string_view kUpdated = "2025-03-02T10:00:00.000000";

TEST(EncodeTest, RecordsByteForByte) {
  // got holds the encoded text, which is produced while the array is built, so every record is
  // encoded before the first comparison.
  struct Case {
    // States which rule the case exercises; it is printed when the case fails.
    std::string_view name;
    std::string got;
    // Raw strings keep the JSON quotes and backslash escapes literal.
    std::string_view want;
  };
  // Together the cases fix the omission rules. A plain member is always written, and an unset
  // optional one as null (cpuPercent, port, deviceName). An omitEmpty text is left out when empty
  // (createdAt, updatedAt, lvName), and an omitEmpty optional is left out when unset (ownerId,
  // sizeGb, errorMessage). An optional set to "" or 0 is still written (ownerId "", devicePath "",
  // sizeBytes 0). An event writes details and timestamp even when they are empty, while a user
  // leaves out its creation time.
  const Case cases[] = {
      {"user VM: no share, no port, no owner, no update time",
       encoded(VM{.Spec = {.Name = "web", .MemoryMb = 2048, .CPUCores = 2, .Login = "root"},
                  .Status = {.ID = "v1", .CreatedAt = std::string(kCreated), .Phase = "CREATED"}}),
       R"({"spec":{"name":"web","memoryMb":2048,"cpuCores":2,"cpuPercent":null,"login":"root","password":""},)"
       R"("status":{"id":"v1","port":null,"createdAt":"2025-03-01T09:05:07.123456","phase":"CREATED"}})"},
      {"compute twin shows an empty owner",
       encoded(VM{.Spec = {.Name = "web",
                           .MemoryMb = 512,
                           .CPUCores = 1,
                           .CPUPercent = 50,
                           .Login = "u",
                           .Password = "p<&>"},
                  .Status = {.ID = "t1",
                             .Port = 5901,
                             .CreatedAt = std::string(kCreated),
                             .UpdatedAt = std::string(kUpdated),
                             .Phase = "DONE"},
                  .OwnerID = ""}),
       R"({"spec":{"name":"web","memoryMb":512,"cpuCores":1,"cpuPercent":50,"login":"u",)"
       R"("password":"p\u003c\u0026\u003e"},"status":{"id":"t1","port":5901,)"
       R"("createdAt":"2025-03-01T09:05:07.123456","updatedAt":"2025-03-02T10:00:00.000000","phase":"DONE"},)"
       R"("ownerId":""})"},
      {"user disk: no pool, nothing reported yet",
       encoded(Disk{.Spec = {.Name = "data", .SizeGb = 10}, .Status = {.ID = "d1", .Phase = "CREATED"}}),
       R"({"spec":{"name":"data","sizeGb":10,"poolId":""},"status":{"id":"d1","phase":"CREATED"}})"},
      {"disk twin: reported size and an empty device path are shown",
       encoded(Disk{.Spec = {.Name = "data", .SizeGb = 10, .PoolID = "p1"},
                    .Status = {.ID = "b1", .SizeGb = 0, .Phase = "DONE", .DevicePath = "", .LvName = "lv-d1"},
                    .OwnerID = "d1"}),
       R"({"spec":{"name":"data","sizeGb":10,"poolId":"p1"},)"
       R"("status":{"id":"b1","sizeGb":0,"phase":"DONE","devicePath":"","lvName":"lv-d1"},"ownerId":"d1"})"},
      {"attachment never deleted, no device name",
       encoded(
           Attachment{.Spec = {.VMID = "v1", .DiskID = "d1"}, .Status = {.ID = "a1", .Phase = "CREATED"}}),
       R"({"spec":{"vmId":"v1","diskId":"d1","deviceName":null,"deletedAt":null},)"
       R"("status":{"id":"a1","phase":"CREATED"}})"},
      {"attachment twin in the compute agent's list",
       encoded(Attachment{.Spec = {.VMID = "v1",
                                   .DiskID = "data",
                                   .DeviceName = "vdb",
                                   .DeletedAt = std::string(kUpdated),
                                   .DevicePath = "/dev/vg0/lv-d1"},
                          .Status = {.ID = "c1", .UpdatedAt = std::string(kUpdated), .Phase = "DELETING"},
                          .OwnerID = "a1"}),
       R"({"spec":{"vmId":"v1","diskId":"data","deviceName":"vdb","deletedAt":"2025-03-02T10:00:00.000000",)"
       R"("devicePath":"/dev/vg0/lv-d1"},"status":{"id":"c1","updatedAt":"2025-03-02T10:00:00.000000",)"
       R"("phase":"DELETING"},"ownerId":"a1"})"},
      {"pool copy: no sizes, no error, owner shown",
       encoded(StoragePool{.Spec = {.Name = "fast", .Type = "lvm", .VgName = "vg0"},
                           .Status = {.ID = "p2",
                                      .Phase = "CREATED",
                                      .CreatedAt = std::string(kCreated),
                                      .UpdatedAt = std::string(kUpdated)},
                           .OwnerID = "p1"}),
       R"({"spec":{"name":"fast","type":"lvm","vgName":"vg0"},"status":{"id":"p2","phase":"CREATED",)"
       R"("createdAt":"2025-03-01T09:05:07.123456","updatedAt":"2025-03-02T10:00:00.000000"},"ownerId":"p1"})"},
      {"pool with initial volumes, zero sizes and an empty error message",
       encoded(StoragePool{
           .Spec = {.Name = "fast", .Type = "lvm", .VgName = "vg0", .InitialPVs = {"sda", "sdb"}},
           .Status = {.ID = "p1", .SizeBytes = 0, .FreeBytes = 0, .Phase = "FAILED", .ErrorMessage = ""}}),
       R"({"spec":{"name":"fast","type":"lvm","vgName":"vg0","initialPvs":["sda","sdb"]},)"
       R"("status":{"id":"p1","sizeBytes":0,"freeBytes":0,"phase":"FAILED","errorMessage":""}})"},
      {"physical volume with a size and an error",
       encoded(PhysicalVolume{.Spec = {.PoolID = "p1", .StableID = "wwn-1", .DisplayName = "sda"},
                              .Status = {.ID = "pv1",
                                         .SizeBytes = 1073741824,
                                         .Phase = "REMOVING",
                                         .ErrorMessage = "busy",
                                         .CreatedAt = std::string(kCreated)}}),
       R"({"spec":{"poolId":"p1","stableId":"wwn-1","displayName":"sda"},"status":{"id":"pv1",)"
       R"("sizeBytes":1073741824,"phase":"REMOVING","errorMessage":"busy",)"
       R"("createdAt":"2025-03-01T09:05:07.123456"}})"},
      {"free block device, never seen",
       encoded(BlockDevice{.StableID = "wwn-1", .DisplayName = "sda", .SizeBytes = 500, .State = "free"}),
       R"({"stableId":"wwn-1","displayName":"sda","sizeBytes":500,"model":"","serial":"","state":"free"})"},
      {"block device in a pool",
       encoded(BlockDevice{.StableID = "wwn-1",
                           .DisplayName = "sda",
                           .SizeBytes = 500,
                           .Model = "X",
                           .Serial = "S1",
                           .State = "used",
                           .CurrentPoolID = "p1",
                           .LastSeenAt = std::string(kCreated)}),
       R"({"stableId":"wwn-1","displayName":"sda","sizeBytes":500,"model":"X","serial":"S1","state":"used",)"
       R"("currentPoolId":"p1","lastSeenAt":"2025-03-01T09:05:07.123456"})"},
      {"event with an unset time",
       encoded(Event{.ID = "e1", .Kind = "vm.create", .Summary = "Создана ВМ «web»", .Accent = "info"}),
       R"({"id":"e1","kind":"vm.create","summary":"Создана ВМ «web»","details":"","accent":"info",)"
       R"("timestamp":""})"},
      {"user without a creation time", encoded(User{.ID = "u1", .Login = "ann", .Role = "user"}),
       R"({"id":"u1","login":"ann","role":"user"})"},
      {"host capacity",
       encoded(ResourceInfo{
           .SystemResources = {.TotalCpuCores = 8, .TotalMemoryMb = 16384, .SystemLoad = 0.25},
           .AllocatedResources =
               {.AllocatedCpuCores = 3, .AllocatedMemoryMb = 4096, .ActiveVMs = 1, .TotalVMs = 2},
           .AvailableResources = {.AvailableCpuCores = 5,
                                  .AvailableMemoryMb = 12288,
                                  .CPUUsagePercent = 100.0 / 3,
                                  .MemoryUsagePercent = 25,
                                  .CapacityExceeded = true},
           .Timestamp = std::string(kCreated)}),
       R"({"systemResources":{"totalCpuCores":8,"totalMemoryMb":16384,"systemLoad":0.25},)"
       R"("allocatedResources":{"allocatedCpuCores":3,"allocatedMemoryMb":4096,"activeVMs":1,"totalVMs":2},)"
       R"("availableResources":{"availableCpuCores":5,"availableMemoryMb":12288,)"
       R"("cpuUsagePercent":33.333333333333336,"memoryUsagePercent":25,"capacityExceeded":true},)"
       R"("timestamp":"2025-03-01T09:05:07.123456"})"},
      {"tiny load in exponent form", encoded(SystemResources{.SystemLoad = 1e-7}),
       R"({"totalCpuCores":0,"totalMemoryMb":0,"systemLoad":1e-7})"},
      {"a load that is not a number fails", encoded(SystemResources{.SystemLoad = std::nan("")}),
       "error: json: unsupported value: NaN"},
      {"names escaped for HTML and JavaScript, invalid bytes replaced",
       encoded(BlockDeviceSpec{.Name = "<b>\u2028\xff"}),
       R"({"name":"\u003cb\u003e\u2028\ufffd","sizeGb":0,"poolId":""})"},
      {"an empty list", encoded(std::vector<Disk>{}), "[]"},
  };
  // Every case is compared even after one fails, because EXPECT_EQ does not stop the test.
  for (const Case& c : cases) {
    // The comparison is exact, so number format counts: 100.0/3 must appear as 33.333333333333336,
    // the shortest text that reads back as the same double, 25.0 as 25 with no fraction, and 1e-7
    // in exponent form.
    EXPECT_EQ(c.got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace zarn::domain
