/*
 * Checks how request bodies and agent reports decode into domain records by decoding each body and
 * encoding the result back to text, so that one string comparison covers every member. The cases
 * cover keys matched without regard to letter case, unknown members and trailing words that are
 * skipped, null read as an empty record or an empty list, type mismatches reported with the
 * member's path, and project members of the wrong shape that read as absent.
 */
#include "internal/json/decode.h"

#include <gtest/gtest.h>

#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/disk.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/vm.h"
#include "internal/json/writer.h"

namespace zarn::domain {
namespace {

// Decodes a body and shows the result in its written form, or the decoding error.
template <typename T>
std::string decoded(std::string_view body) {
  // The record starts out default, so members missing from the body keep their defaults and appear
  // in the encoded text as zeros, empty texts or nulls.
  T record;
  // On failure only the error's message is kept, after "error: ", so a case has to state the exact
  // wording, including the field path and the type name.
  if (auto status = json::decodeBody(body, record); !status) return "error: " + status.error().message();
  json::Writer w;
  // The want text comes from encoding the decoded record, not from echoing the body, so keys in
  // other letter cases show up in their canonical spelling and unknown members such as "gpu" and
  // "extra" disappear.
  encode(w, record);
  return w.text();
}

TEST(DecodeTest, RequestBodiesAndAgentReports) {
  // Each case stores its own instantiation of decoded as a plain function pointer, so one array
  // can mix single records with lists.
  struct Case {
    std::string_view name;
    std::string (*decode)(std::string_view);
    std::string_view body;
    std::string_view want;
  };
  // The int64 boundary is exact. 9223372036854775807 in a physical volume report decodes and
  // reappears unchanged, while 9223372036854775808, one above the int64 maximum, fails, and its
  // error path "[0].status.freeBytes" starts with the list index. A fraction such as 10.5 and a
  // quoted "10" both fail; neither is rounded nor parsed.
  const Case cases[] = {
      {"VM body with keys in other cases, unknown members and trailing words", decoded<VM>,
       R"({"SPEC":{"Name":"web","MEMORYMB":2048,"cpuCores":2,"cpuPercent":null,"gpu":1},"extra":[1]} tail)",
       R"({"spec":{"name":"web","memoryMb":2048,"cpuCores":2,"cpuPercent":null,"login":"","password":""},)"
       R"("status":{"id":"","port":null,"phase":""}})"},
      {"compute agent's report", decoded<std::vector<VM>>,
       R"([{"spec":{"name":"web"},"status":{"id":"t1","port":5901,"phase":"DONE"},"ownerId":"v1"}])",
       R"([{"spec":{"name":"web","memoryMb":0,"cpuCores":0,"cpuPercent":null,"login":"","password":""},)"
       R"("status":{"id":"t1","port":5901,"phase":"DONE"},"ownerId":"v1"}])"},
      {"null report is an empty list", decoded<std::vector<Disk>>, "null", "[]"},
      {"null body leaves the record empty", decoded<Disk>, "null",
       R"({"spec":{"name":"","sizeGb":0,"poolId":""},"status":{"id":"","phase":""}})"},
      {"disk twin report with an empty device path", decoded<std::vector<Disk>>,
       R"([{"status":{"id":"b1","sizeGb":10,"phase":"DONE","devicePath":"","lvName":"lv"},"ownerId":""}])",
       R"([{"spec":{"name":"","sizeGb":0,"poolId":""},)"
       R"("status":{"id":"b1","sizeGb":10,"phase":"DONE","devicePath":"","lvName":"lv"},"ownerId":""}])"},
      {"attachment body with a device name", decoded<AttachmentSpec>,
       R"({"vmId":"v1","diskId":"d1","deviceName":"vdb","deletedAt":null})",
       R"({"vmId":"v1","diskId":"d1","deviceName":"vdb","deletedAt":null})"},
      {"pool creation with initial volumes", decoded<StoragePoolSpec>,
       R"({"name":"fast","type":"lvm","vgName":"vg0","InitialPVs":["sda","sdb"]})",
       R"({"name":"fast","type":"lvm","vgName":"vg0","initialPvs":["sda","sdb"]})"},
      {"physical volume report", decoded<std::vector<PhysicalVolume>>,
       R"([{"spec":{"stableId":"wwn-1"},"status":{"id":"pv1","sizeBytes":9223372036854775807,)"
       R"("errorMessage":"","phase":"X"},"ownerId":"pv0"}])",
       R"([{"spec":{"poolId":"","stableId":"wwn-1","displayName":""},"status":{"id":"pv1",)"
       R"("sizeBytes":9223372036854775807,"phase":"X","errorMessage":""},"ownerId":"pv0"}])"},
      {"inventory with and without a pool", decoded<std::vector<BlockDevice>>,
       R"([{"stableId":"a","sizeBytes":1,"currentPoolId":null},{"stableId":"b","currentPoolId":"p1"}])",
       R"([{"stableId":"a","displayName":"","sizeBytes":1,"model":"","serial":"","state":""},)"
       R"({"stableId":"b","displayName":"","sizeBytes":0,"model":"","serial":"","state":"","currentPoolId":"p1"}])"},
      {"empty body", decoded<VM>, "", "error: json: empty body"},
      {"size as text", decoded<Disk>, R"({"spec":{"sizeGb":"10"}})",
       "error: json: cannot unmarshal string into field spec.sizeGb of type int64"},
      {"fractional size", decoded<Disk>, R"({"spec":{"sizeGb":10.5}})",
       "error: json: cannot unmarshal number 10.5 into field spec.sizeGb of type int64"},
      {"size beyond int64", decoded<std::vector<StoragePool>>,
       R"([{"status":{"freeBytes":9223372036854775808}}])",
       "error: json: cannot unmarshal number 9223372036854775808 into field [0].status.freeBytes of type "
       "int64"},
      {"port as text", decoded<VM>, R"({"status":{"port":"5901"}})",
       "error: json: cannot unmarshal string into field status.port of type int64"},
      {"a single record where a list is expected", decoded<std::vector<BlockDevice>>, R"({"stableId":"a"})",
       "error: json: cannot unmarshal object into value of type array"},
      {"spec as text", decoded<Attachment>, R"({"spec":"v1"})",
       "error: json: cannot unmarshal string into field spec of type AttachmentSpec"},
      // Only answers carry a project: whatever a request sends there reads as none, as before
      // records knew the member.
      {"a listed VM with its project", decoded<std::vector<VM>>,
       R"([{"spec":{"name":"web"},"status":{"id":"v1","phase":"DONE"},"project":{"id":"u1","owner":"alice"}}])",
       R"([{"spec":{"name":"web","memoryMb":0,"cpuCores":0,"cpuPercent":null,"login":"","password":""},)"
       R"("status":{"id":"v1","port":null,"phase":"DONE"},"project":{"id":"u1","owner":"alice"}}])"},
      {"a project that is no object", decoded<Disk>, R"({"spec":{"name":"d"},"project":5})",
       R"({"spec":{"name":"d","sizeGb":0,"poolId":""},"status":{"id":"","phase":""}})"},
      {"a project of the wrong members", decoded<Attachment>, R"({"project":{"id":7},"spec":{"vmId":"v"}})",
       R"({"spec":{"vmId":"v","diskId":"","deviceName":null,"deletedAt":null},"status":{"id":"","phase":""}})"},
  };
  // A failing case is reported under its name, and the loop goes on, so every case is checked in
  // one run.
  for (const Case& c : cases) {
    EXPECT_EQ(c.decode(c.body), c.want) << c.name;
  }
}

}  // namespace
}  // namespace zarn::domain
