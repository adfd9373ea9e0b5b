#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/api/api_test_fixture.h"
#include "internal/service/event_service.h"
#include "internal/service/resources_service.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/event_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/uuid.h"
#include "internal/store/vm_repo.h"
#include "internal/tasks/worker.h"
#include "internal/testsupport/log_capture.h"

namespace zarn::api {

inline const std::string kCapacityText =
    "Недостаточно ресурсов на хосте. Все доступные ресурсы (80% мощности) уже выделены";

// The routes of a resource family on a host of 5 cores (a limit of 4) and 16000 MB (a limit of
// 12800), with the real repositories and the real task worker run where a test drives a resource
// along. Agents call with the service token "agent-token".
class ResourceApiTest : public ApiTest {
 protected:
  ResourceApiTest() {
    std::ofstream(host.MeminfoPath) << "MemTotal:       16384000 kB\n";
    std::ofstream(host.LoadavgPath) << "0.10 0.10 0.10 1/100 1\n";
  }

  Answer as(const std::string& token, std::string_view method, std::string_view target,
            std::string body = "") {
    return call(method, target, std::move(body), {{"Authorization", "Bearer " + token}});
  }
  // The id in an answer that holds one resource.
  static std::string idOf(const Answer& a) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(a.body, m, std::regex(R"re("status":\{"id":"([^"]+)")re"))) << a.body;
    return m[1];
  }
  // Runs the real worker until `done` holds (for 15 s at most), then stops it; between calls no
  // task runs, so a test decides the order in which reports and requests meet the queue. A claimed
  // task is taken up again once `staleSeconds` old.
  template <typename Pred>
  bool runWorkerUntil(Pred done, int64_t staleSeconds = 1) {
    using namespace std::chrono_literals;
    tasks::Worker worker(taskRepo, dispatcher, 20ms, staleSeconds);
    auto [runCtx, stop] = Context::background().withCancel();
    std::thread thread([&worker, runCtx = runCtx] { worker.Run(runCtx); });
    bool reached = false;
    // Generous: a road of several stale rounds under the sanitizers on a loaded machine.
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !reached && std::chrono::steady_clock::now() < until;) {
      reached = done();
      if (!reached) std::this_thread::sleep_for(20ms);
    }
    stop();
    thread.join();
    return reached;
  }
  // Runs the tasks due now until none is left, as the worker's next tick would. A task whose
  // handler asks for a repeat stays claimed and is not run again before it is stale.
  void runDueTasks() {
    using namespace std::chrono_literals;
    tasks::Worker(taskRepo, dispatcher, 20ms, 1).drain(Context::background());
  }
  // The number a `SELECT count(*) …` statement reads.
  int64_t count(const std::string& sql, const store::dqlite::Params& params = {}) {
    auto r = db->queryRow(Context::background(), sql, params);
    int64_t n = -1;
    EXPECT_TRUE(r && r->scan(n)) << sql;
    return n;
  }
  // A storage pool row in `phase`; pools belong to no project.
  store::StoragePoolEntity savePool(const std::string& phase) {
    store::StoragePoolEntity pool{.ID = *store::newUUID(),
                                  .Name = "pool",
                                  .Type = "lvm",
                                  .VgName = "vg0",
                                  .Phase = phase,
                                  .CreatedAt = now(),
                                  .UpdatedAt = now()};
    EXPECT_TRUE(pools.Save(Context::background(), pool));
    return pool;
  }
  // The newest entry of `project`'s journal: its kind, summary, details and accent.
  std::tuple<std::string, std::string, std::string, std::string> newestEntry(const std::string& project) {
    auto entries = eventRepo.FindAll(Context::background(), project, 1);
    if (!entries || entries->empty()) return {};
    const auto& e = entries->front();
    return {e.Kind, e.Summary, e.Details, e.Accent};
  }
  // Tasks of the row that have not ended.
  int64_t unfinishedTasks(const std::string& rowID) {
    return count("SELECT count(*) FROM task WHERE resource_id = ? AND phase <> 'DONE'", {rowID});
  }
  // Sends `n` requests at once and returns their answers.
  std::vector<Answer> inParallel(int n, const std::function<Answer(int)>& request) {
    std::vector<Answer> answers(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { answers[i] = request(i); });
    for (auto& t : threads) t.join();
    return answers;
  }

  testsupport::LogCapture logs;
  testsupport::TempDir dir;
  service::HostProbe host{5, dir.path() + "/meminfo", dir.path() + "/loadavg"};
  store::VMRepo vms = store::NewVMRepo(db);
  store::TaskRepo taskRepo = store::NewTaskRepo(db);
  store::EventRepo eventRepo = store::NewEventRepo(db);
  store::DiskRepo disks = store::NewDiskRepo(db);
  store::AttachmentRepo attachments = store::NewAttachmentRepo(db);
  store::StoragePoolRepo pools = store::NewStoragePoolRepo(db);
  store::PhysicalVolumeRepo volumes = store::NewPhysicalVolumeRepo(db);
  service::EventService events{eventRepo};
  service::ResourcesService resources{vms, host};
  tasks::Dispatcher dispatcher =
      tasks::NewDispatcher({vms, disks, attachments, taskRepo, pools, volumes, eventRepo, db});
};

}  // namespace zarn::api
