#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/api/resource_api_test_fixture.h"
#include "internal/json/decode.h"

namespace zarn::api {

// The pool, volume and block-device routes through the real router, with the block-storage
// agent played through its own routes and the real task worker run where a test drives a pool
// along.
class StorageTest : public ResourceApiTest {
 protected:
  explicit StorageTest(service::ProjectLimits limits = {}) : ResourceApiTest(limits) {
    router = withGroups({&endpoints.storagePools, &endpoints.physicalVolumes, &endpoints.blockDevices});
  }

  Answer agent(std::string_view method, std::string_view target, std::string body = "") {
    return call(method, target, std::move(body), {{"X-Service-Token", "agent-token"}});
  }

  // One inventory entry as the agent reports it.
  static std::string device(const std::string& stableID, const std::string& state = "free") {
    return R"({"stableId":")" + stableID + R"(","displayName":"/dev/)" + stableID +
           R"(","sizeBytes":1000,"model":"m","serial":"s","state":")" + state + R"("})";
  }
  void reportInventory(const std::vector<std::string>& devices) {
    auto a = agent("PUT", "/api/v1/block-device/_inventory", list(devices));
    EXPECT_EQ(a.status, 204) << a.body;
  }
  static std::string list(const std::vector<std::string>& items) {
    std::string body = "[";
    for (const auto& item : items) body += (body.size() > 1 ? "," : "") + item;
    return body + "]";
  }
  static std::string quotedList(const std::vector<std::string>& ids) {
    std::vector<std::string> quoted;
    for (const auto& id : ids) quoted.push_back("\"" + id + "\"");
    return list(quoted);
  }
  static std::string createBody(const std::string& name, const std::vector<std::string>& devices) {
    return R"({"name":")" + name + R"(","initialPvs":)" + quotedList(devices) + "}";
  }
  std::string createPool(const std::string& token, const std::string& name,
                         const std::vector<std::string>& devices) {
    auto a = as(token, "POST", "/api/v1/storage-pool", createBody(name, devices));
    EXPECT_EQ(a.status, 201) << a.body;
    return idOf(a);
  }

  // What the agent reads: the user rows (no owner) of its two listings.
  template <typename Record>
  std::vector<Record> listed(const std::string& target) {
    std::vector<Record> records;
    auto a = agent("GET", target);
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(json::decodeBody(a.body, records)) << a.body;
    std::erase_if(records, [](const Record& r) { return r.OwnerID.has_value(); });
    return records;
  }
  std::vector<domain::StoragePool> listedPools() {
    return listed<domain::StoragePool>("/api/v1/storage-pool/bs/all");
  }
  std::vector<domain::PhysicalVolume> listedVolumes() {
    return listed<domain::PhysicalVolume>("/api/v1/physical-volume/bs/all");
  }
  // The agent's report of one pool it has, or of one volume.
  static std::string poolReport(const std::string& poolID, const std::string& name,
                                const std::string& phase) {
    return R"({"ownerId":")" + poolID + R"(","spec":{"name":")" + name +
           R"(","type":"lvm","vgName":"quarn-)" + name +
           R"("},"status":{"sizeBytes":2000,"freeBytes":1500,"phase":")" + phase + R"("}})";
  }
  static std::string volumeReport(const domain::PhysicalVolume& v, const std::string& phase) {
    return R"({"ownerId":")" + v.Status.ID + R"(","spec":{"poolId":")" + v.Spec.PoolID + R"(","stableId":")" +
           v.Spec.StableID + R"(","displayName":")" + v.Spec.DisplayName +
           R"("},"status":{"sizeBytes":1000,"phase":")" + phase + R"("}})";
  }
  Answer reportPools(const std::vector<std::string>& reports) {
    return agent("PUT", "/api/v1/storage-pool/bs/all", list(reports));
  }
  Answer reportVolumes(const std::vector<std::string>& reports) {
    return agent("PUT", "/api/v1/physical-volume/bs/all", list(reports));
  }
  // The agent has built every listed pool and volume: all are reported "DONE".
  void reportAllBuilt() {
    std::vector<std::string> pools, volumes;
    for (const auto& p : listedPools()) pools.push_back(poolReport(p.Status.ID, p.Spec.Name, "DONE"));
    for (const auto& v : listedVolumes()) volumes.push_back(volumeReport(v, "DONE"));
    EXPECT_EQ(reportVolumes(volumes).status, 200);
    EXPECT_EQ(reportPools(pools).status, 200);
  }
  // A pool of the devices that the agent has built and reported "DONE".
  std::string builtPool(const std::string& token, const std::string& name,
                        const std::vector<std::string>& devices) {
    const std::string id = createPool(token, name, devices);
    EXPECT_TRUE(runWorkerUntil([&] { return phaseOf(id) == "PROCESSING"; })) << logs.text();
    reportAllBuilt();
    EXPECT_EQ(phaseOf(id), "DONE");
    return id;
  }

  std::optional<store::StoragePoolEntity> pool(const std::string& id) {
    auto found = repos.storagePools.FindByID(Context::background(), id);
    return found ? std::optional(*found) : std::nullopt;
  }
  std::string phaseOf(const std::string& poolID) {
    auto found = pool(poolID);
    return found ? found->Phase : "(gone)";
  }
  std::vector<store::PhysicalVolumeEntity> volumesOf(const std::string& poolID) {
    auto found = repos.physicalVolumes.FindLogicalByPoolID(Context::background(), poolID);
    EXPECT_TRUE(found);
    return found ? *found : std::vector<store::PhysicalVolumeEntity>{};
  }
  // Lets the worker run every task due meanwhile, repeated ones again after a second.
  void runWorkerFor(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    runWorkerUntil([&] { return std::chrono::steady_clock::now() >= until; });
  }
};

}  // namespace zarn::api
