// What folding one agent report costs: the compute agent's VM report and the block-storage
// agent's disk report, through the services' own fold calls, on a node inside this process.
// Twins are seeded in SQL, all "DONE"; each report names every twin, either exactly as stored
// ("changed=0") or with 1% of them moved to a new port (VMs) or size (disks).
// Prints one "RESULT key=value ..." line per (report, rows, changed share): the median and the
// spread of several folds.
//
//   fold_bench [-vms 100,2000,10000] [-disks 2000] [-runs 5] [-migrations DIR]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "internal/service/disk_service.h"
#include "internal/service/event_service.h"
#include "internal/service/vm_service.h"
#include "internal/store/disk_repo.h"
#include "internal/store/event_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/vm_repo.h"

namespace {

using namespace zarn;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what, const Error& err) {
  std::cerr << what << ": " << err.message() << "\n";
  std::exit(1);
}

std::vector<int> split(const std::string& list) {
  std::vector<int> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(std::stoi(item));
  }
  return out;
}

void exec(store::dqlite::DB& db, const std::string& sql, const store::dqlite::Params& params = {}) {
  auto ctx = Context::background();
  auto tx = db.begin(ctx);
  if (!tx) die("begin", tx.error());
  // The node fails a transaction that dirties more pages than the connection caches.
  if (auto r = tx->exec(ctx, "PRAGMA cache_size = -262144"); !r) die("pragma", r.error());
  if (auto r = tx->exec(ctx, sql, params); !r) die(sql.substr(0, 60), r.error());
  if (auto st = tx->commit(ctx); !st) die("commit", st.error());
}

// `rows` user rows and their twins of one table, numbered from 1, all "DONE"; `select` is the
// SELECT over the numbers x that makes the rows, given the kind, the id prefix and the owner
// prefix ('' for user rows) as its three parameters.
void seed(store::dqlite::DB& db, const std::string& table, const std::string& columns,
          const std::string& select, int rows) {
  exec(db, "DELETE FROM " + table);
  exec(db, "DELETE FROM task");
  const std::string numbers = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) ";
  for (auto [kind, prefix, owner] : {std::tuple{"user", "u-", ""}, std::tuple{"twin", "t-", "u-"}}) {
    exec(db, "INSERT INTO " + table + " (" + columns + ") " + numbers + select, {rows, kind, prefix, owner});
  }
}

constexpr const char* kStamp = "strftime('%Y-%m-%d %H:%M:%f', 'now') || '+00:00'";

void seedVMs(store::dqlite::DB& db, int rows) {
  seed(db, "vm",
       "id, kind, spec_name, spec_memory_mb, spec_cpu_cores, spec_login, spec_password, status_port, "
       "created_at, updated_at, phase, owner_id, project_id",
       std::string("SELECT ?3 || x, CASE ?2 WHEN 'user' THEN 'VM' ELSE 'ComputeVM' END, 'vm-' || x, 0, 0, "
                   "'ubuntu', 'secret', 20000 + x, ") +
           kStamp + ", " + kStamp +
           ", 'DONE', CASE ?4 WHEN '' THEN NULL ELSE ?4 || x END, "
           "CASE ?2 WHEN 'user' THEN 'project-' || (x % 2) ELSE NULL END FROM c",
       rows);
}

void seedDisks(store::dqlite::DB& db, int rows) {
  seed(
      db, "disk",
      "id, kind, spec_name, spec_size_gb, status_size_gb, created_at, updated_at, phase, owner_id, "
      "project_id, "
      "pool_id, device_path, lv_name",
      std::string("SELECT ?3 || x, CASE ?2 WHEN 'user' THEN 'Disk' ELSE 'BlockStorageDisk' END, 'd' || x, 1, "
                  "CASE ?2 WHEN 'user' THEN NULL ELSE 1 END, ") +
          kStamp + ", " + kStamp +
          ", 'DONE', CASE ?4 WHEN '' THEN NULL ELSE ?4 || x END, "
          "CASE ?2 WHEN 'user' THEN 'project-' || (x % 2) ELSE NULL END, 'pool', '/dev/quarn-pool/disk-d' || "
          "x, "
          "'disk-d' || x FROM c",
      rows);
}

// Every `changeEvery`-th twin reported with `changed` in place of its stored value; 0 changes none.
std::vector<domain::VM> vmReport(int rows, int changeEvery, int64_t changed) {
  std::vector<domain::VM> report;
  for (int x = 1; x <= rows; ++x) {
    const bool moved = changeEvery > 0 && x % changeEvery == 0;
    report.push_back(
        {.Spec = {.Name = "vm-" + std::to_string(x), .Login = "ubuntu", .Password = "secret"},
         .Status = {.ID = "t-" + std::to_string(x), .Port = moved ? changed : 20000 + x, .Phase = "DONE"},
         .OwnerID = "u-" + std::to_string(x)});
  }
  return report;
}

std::vector<domain::Disk> diskReport(int rows, int changeEvery, int64_t changed) {
  std::vector<domain::Disk> report;
  for (int x = 1; x <= rows; ++x) {
    const bool moved = changeEvery > 0 && x % changeEvery == 0;
    report.push_back({.Spec = {.Name = "d" + std::to_string(x), .SizeGb = 1},
                      .Status = {.SizeGb = moved ? changed : 1,
                                 .Phase = "DONE",
                                 .DevicePath = "/dev/quarn-pool/disk-d" + std::to_string(x)}});
  }
  return report;
}

struct Timing {
  double median_ms, min_ms, max_ms;
  size_t updated;
};

// Folds `runs` reports made by `report(run)` through `fold`, each timed on its own.
template <typename Report, typename Fold>
Timing timeFolds(int runs, Report report, Fold fold) {
  std::vector<double> ms;
  size_t updated = 0;
  for (int run = 0; run < runs; ++run) {
    auto reported = report(run);
    const auto start = Clock::now();
    auto result = fold(reported);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!result) die("fold", result.error());
    updated = result->size();
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front(), ms.back(), updated};
}

void print(const char* report, int rows, const char* changed, const Timing& t, int runs) {
  std::printf(
      "RESULT report=%s rows=%d changed=%s median_ms=%.2f min_ms=%.2f max_ms=%.2f updated=%zu runs=%d\n",
      report, rows, changed, t.median_ms, t.min_ms, t.max_ms, t.updated, runs);
  std::fflush(stdout);
}

// Unchanged reports, then reports with every hundredth twin changed (anew in every run).
template <typename MakeReport, typename Fold>
void measure(const char* name, int rows, int runs, MakeReport makeReport, Fold fold) {
  if (auto warm = fold(makeReport(rows, 0, 0)); !warm) die("warm-up fold", warm.error());
  print(name, rows, "0",
        timeFolds(
            runs, [&](int) { return makeReport(rows, 0, 0); }, fold),
        runs);
  print(name, rows, "1%",
        timeFolds(
            runs, [&](int run) { return makeReport(rows, 100, 40000 + run); }, fold),
        runs);
}

}  // namespace

int main(int argc, char** argv) {
  std::string vmRows = "100,2000,10000", diskRows = "2000", migrations = "migrations";
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "-vms") vmRows = value;
    if (flag == "-disks") diskRows = value;
    if (flag == "-runs") runs = std::stoi(value);
    if (flag == "-migrations") migrations = value;
  }

  bench::BenchNode node("fold-bench", migrations);
  auto ctx = Context::background();
  auto db = store::dqlite::DB::create(node.address(), store::dqlite::kDatabaseName);
  store::VMRepo vmRepo(db);
  store::DiskRepo diskRepo(db);
  store::StoragePoolRepo poolRepo(db);
  store::TaskRepo taskRepo(db);
  store::EventRepo eventRepo(db);
  service::EventService events(eventRepo);
  // Reports never read the capacity; the services need one all the same.
  service::ResourcesService resources(vmRepo, service::currentHost());
  service::VMService vms(db, vmRepo, taskRepo, events, resources);
  service::DiskService disks(db, diskRepo, poolRepo, taskRepo, events, resources);

  for (int rows : split(vmRows)) {
    seedVMs(*db, rows);
    measure("vm", rows, runs, vmReport,
            [&](const std::vector<domain::VM>& r) { return vms.UpdateComputeVMsBatch(ctx, r); });
  }
  for (int rows : split(diskRows)) {
    seedDisks(*db, rows);
    measure("disk", rows, runs, diskReport,
            [&](const std::vector<domain::Disk>& r) { return disks.SyncDisks(ctx, r); });
  }

  db->close();
  return 0;
}
