#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/api/auth_handler.h"
#include "internal/api/auth_middleware.h"
#include "internal/api/new_router.h"
#include "internal/api/request.h"
#include "internal/api/response.h"
#include "internal/service/event_service.h"
#include "internal/service/resources_service.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/event_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/vm_repo.h"
#include "internal/tasks/worker.h"
#include "internal/testsupport/log_capture.h"
#include "internal/testsupport/test_node.h"

namespace zarn::api {

struct Answer {
  int status;
  std::string body;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Endpoint groups through the real router and middleware against the test node. Accounts are
// real, so bearer tokens come from registration and login. A fixture builds `router` from the
// groups it tests, the account group among them.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  Answer call(std::string_view method, std::string_view target, std::string body = "",
              HeaderList headers = {}, const Router* via = nullptr) {
    Request req(method, target);
    for (const auto& [k, v] : headers) req.headers().add(k, v);
    req.body() = std::move(body);
    Response res;
    (via ? *via : router).serve(req, res);
    return {res.status(), res.body()};
  }
  Answer withBearer(std::string_view method, std::string_view target, const std::string& token) {
    return call(method, target, "", {{"Authorization", "Bearer " + token}});
  }
  // Registers a user and returns its session token.
  std::string registerUser(const std::string& login, const std::string& password = "secret1") {
    return sessionToken(call("POST", "/api/v1/auth/register", credentials(login, password)));
  }
  // A session of the administrator, created first if need be.
  std::string loginAdmin() {
    EXPECT_TRUE(auth.EnsureAdmin(Context::background(), "root", "secret1"));
    return sessionToken(call("POST", "/api/v1/auth/login", credentials("root", "secret1")));
  }
  // The caller behind a session token, as the middleware attaches it.
  domain::Principal principalOf(const std::string& token) {
    auto principal = auth.Validate(Context::background(), token);
    EXPECT_TRUE(principal) << token;
    return principal ? *principal : domain::Principal{};
  }
  static std::string errorBody(int status, const std::string& reason, const std::string& message) {
    return R"({"error":")" + reason + R"(","message":")" + message + R"(","status":)" +
           std::to_string(status) + "}\n";
  }

  std::shared_ptr<store::dqlite::DB> db = testsupport::TestNode::instance().db();
  store::UserRepo users = store::NewUserRepo(db);
  store::SessionRepo sessions = store::NewSessionRepo(db);
  service::AuthService auth{users, sessions};
  AuthHandler authHandler{auth};
  Router router;

 private:
  static std::string credentials(const std::string& login, const std::string& password) {
    return R"({"login":")" + login + R"(","password":")" + password + "\"}";
  }
  static std::string sessionToken(const Answer& a) {
    EXPECT_EQ(a.status, 200) << a.body;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(a.body, m, std::regex(R"re("token":"([0-9a-f]{64})")re"))) << a.body;
    return m[1];
  }
};

// For the resource families' groups: their repositories on the test node, the real dispatcher
// and worker, the log captured, and a host of 5 cores (a limit of 4) and 16000 MB (a limit of
// 12800) for the capacity checks.
class ResourceApiTest : public ApiTest {
 protected:
  ResourceApiTest() {
    std::ofstream(host.MeminfoPath) << "MemTotal:       16384000 kB\n";
    std::ofstream(host.LoadavgPath) << "0.10 0.10 0.10 1/100 1\n";
  }

  // Runs the real worker until `done` holds (bounded), then stops it; between calls no task runs,
  // so a test decides the order in which reports and requests meet the queue. A claimed task is
  // taken up again once `staleSeconds` old.
  template <typename Pred>
  bool runWorkerUntil(Pred done, int64_t staleSeconds = 1) {
    using namespace std::chrono_literals;
    tasks::Worker worker(taskRepo, dispatcher, 20ms, staleSeconds);
    auto [runCtx, stop] = Context::background().withCancel();
    std::thread thread([&worker, runCtx = runCtx] { worker.Run(runCtx); });
    bool reached = false;
    for (auto until = std::chrono::steady_clock::now() + 15s; !reached && std::chrono::steady_clock::now() < until;) {
      reached = done();
      if (!reached) std::this_thread::sleep_for(20ms);
    }
    stop();
    thread.join();
    return reached;
  }

  testsupport::LogCapture logs;
  testsupport::TempDir dir;
  service::HostProbe host{5, dir.path() + "/meminfo", dir.path() + "/loadavg"};
  store::VMRepo vms = store::NewVMRepo(db);
  store::DiskRepo disks = store::NewDiskRepo(db);
  store::AttachmentRepo attachments = store::NewAttachmentRepo(db);
  store::TaskRepo taskRepo = store::NewTaskRepo(db);
  store::EventRepo eventRepo = store::NewEventRepo(db);
  store::StoragePoolRepo pools = store::NewStoragePoolRepo(db);
  store::PhysicalVolumeRepo volumes = store::NewPhysicalVolumeRepo(db);
  service::EventService events{eventRepo};
  service::ResourcesService resources{vms, host};
  tasks::Dispatcher dispatcher = tasks::NewDispatcher({vms, disks, attachments, taskRepo, pools, volumes});
};

}  // namespace zarn::api
