// A user's whole road driven with zarnctl alone, against the real zarn binary and both agent
// simulators: the commands' exit statuses, what they print for people and for scripts, and the
// session file they keep.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/core/file.h"
#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/user.h"
#include "internal/domain/vm.h"
#include "internal/json/decode.h"
#include "internal/testsupport/command.h"
#include "internal/testsupport/event_stream.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/http_client.h"
#include "internal/testsupport/process.h"
#include "internal/testsupport/samples.h"
#include "tools/e2e/zarn_stack.h"
#include "tools/zarnctl/api.h"
#include "tools/zarnctl/bash_completion_run.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testsupport::CommandResult;
using testsupport::eventually;

constexpr auto kRoadStep = 20s;  // the longest any one step of the road may take
constexpr const char* kVMReads =
    R"(zarn_http_requests_total{code="2xx",method="GET",route="/api/v1/vm/{id}"})";

// The lines of `text` that `pattern` matches whole, in order.
std::vector<std::string> matchingLines(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, pattern)) lines.push_back(line);
  }
  return lines;
}

// Whether `text` holds a line for each of `expected` (kind, name, phase or "deleted"), in that
// order, whatever lines come between.
bool showsInOrder(const std::string& text, const std::vector<std::vector<std::string>>& expected) {
  std::istringstream in(text);
  std::string line;
  for (const auto& want : expected) {
    const std::regex pattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  )" + want[0] + R"( +)" + want[1] + R"( +)" +
                             want[2]);
    bool found = false;
    while (!found && std::getline(in, line)) found = std::regex_match(line, pattern);
    if (!found) return false;
  }
  return true;
}

template <typename Record>
Record decoded(const std::string& body) {
  Record record{};
  EXPECT_TRUE(json::decodeBody(body, record)) << body;
  return record;
}

class ZarnctlStoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stack.start()); }

  void TearDown() override {
    if (HasFailure()) std::cout << stack.logs();
  }

  // One run of zarnctl as the user would type it, `input` on its standard input.
  CommandResult ctl(const std::vector<std::string>& args, const std::string& input = {}) {
    auto result = testsupport::runCommand(
        testsupport::binaryDir() + "/tools/zarnctl/zarnctl", args,
        {{"ZARN_SERVER", stack.url()}, {"XDG_CONFIG_HOME", configHome()}, {"LC_ALL", locale}}, input);
    printed += result.out + result.err;
    return result;
  }

  // The user's locale, whose language zarnctl asks the server's messages in.
  std::string locale = "C.UTF-8";

  // A run that must succeed and print nothing on standard error: no progress line off a terminal.
  std::string ok(const std::vector<std::string>& args, const std::string& input = {}) {
    auto result = ctl(args, input);
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
    EXPECT_EQ(result.err, "") << args[0];
    return result.out;
  }

  // A run the server refuses: status 1 and its message on standard error.
  void refused(const std::vector<std::string>& args, const std::string& message,
               const std::string& input = {}) {
    auto result = ctl(args, input);
    EXPECT_EQ(result.status, 1) << args[0] << ": " << result.out;
    EXPECT_EQ(result.err, "zarnctl: " + message + "\n") << args[0];
    EXPECT_EQ(result.out, "") << args[0];
  }

  // What bash offers for the words typed so far, with this user's session.
  std::string completions(const std::string& typed) {
    auto result =
        ctl::runBashCompletion(typed, {{"ZARN_SERVER", stack.url()}, {"XDG_CONFIG_HOME", configHome()}});
    EXPECT_EQ(result.err, "") << typed;
    return result.out;
  }

  std::string configHome() const { return stack.dir() + "/config"; }
  std::string configFile() const { return configHome() + "/zarn/config.yaml"; }
  std::string session() { return readFile(configFile()).value_or(""); }
  std::string token() {
    const std::string text = session();
    const auto at = text.find("token: ");
    return at == std::string::npos ? "" : text.substr(at + 7, 64);
  }

  // zarnctl left running, as `events --follow` is in a terminal of its own.
  std::unique_ptr<testsupport::Process> background(const std::vector<std::string>& args) {
    return std::make_unique<testsupport::Process>(
        testsupport::binaryDir() + "/tools/zarnctl/zarnctl", stack.dir(),
        std::map<std::string, std::string>{{"ZARN_SERVER", stack.url()}, {"XDG_CONFIG_HOME", configHome()}},
        args);
  }

  double metric(const std::string& series) {
    testsupport::TestClient client(stack.port());
    auto response = client.roundTrip(testsupport::httpRequest("GET", "/metrics"));
    return response ? testsupport::sampleValue(response->body, series).value_or(0) : -1;
  }

  // The API's own answer, for comparing what zarnctl prints with it.
  std::string apiBody(const std::string& path) {
    testsupport::TestClient client(stack.port());
    auto response =
        client.roundTrip(testsupport::httpRequest("GET", path, {"Authorization: Bearer " + token()}));
    return response ? response->body : "";
  }

  e2e::ZarnStack stack;
  std::string printed;  // everything zarnctl printed, on either stream
};

TEST_F(ZarnctlStoryTest, AUserWalksTheWholeRoadWithZarnctlAlone) {
  // Usage errors are told apart from refusals.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"frobnicate"},
                                             {"vm"},
                                             {"vm", "create", "web-1", "--cpus", "one", "--memory", "256"},
                                             {"-o", "yaml", "vm", "list"}}) {
    auto result = ctl(args);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_NE(result.err, "");
  }
  EXPECT_TRUE(ctl({"vm", "lst"}).err.starts_with("unknown command \"lst\", did you mean \"list\"?\n"));
  refused({"whoami"}, "not logged in to " + stack.url() + ": run zarnctl login LOGIN");

  // register keeps the session, readable by this account alone; login and logout change it.
  EXPECT_NE(ok({"register", "alice"}, "secret1\n").find("alice  user"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(configFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  refused({"register", "alice"}, "login already taken", "secret1\n");
  EXPECT_EQ(ok({"logout"}), "logged out\n");
  refused({"whoami"}, "not logged in to " + stack.url() + ": run zarnctl login LOGIN");
  refused({"login", "alice"}, "invalid credentials", "secret2\n");
  ok({"login", "alice"}, "secret1\n");
  // A session the server no longer knows ends with how to open a new one.
  const std::string endedSession = session();
  ok({"logout"});
  ASSERT_TRUE(writeFileAtomically(configFile(), endedSession));
  refused({"whoami"}, "invalid token: the session has ended, log in again with \"zarnctl login alice\"");
  // The server is named as host:port or as a URL alike: one session for both.
  const std::string hostPort = stack.url().substr(std::string("http://").size());
  ok({"--server", hostPort, "login", "alice"}, "secret1\n");
  EXPECT_EQ(decoded<domain::User>(ok({"whoami", "-o", "json"})).Login, "alice");
  EXPECT_TRUE(ok({"--server", hostPort + "/", "whoami"}).starts_with("login:    alice\nrole:     user\nid:"));
  // The token goes to the server that issued it only.
  refused({"--server", "http://127.0.0.1:1", "whoami"},
          "not logged in to http://127.0.0.1:1: run zarnctl login LOGIN");

  // Changes as they come, for the whole road: every kind for people, VMs alone for a script.
  auto follower = background({"events", "--follow"});
  auto vmFollower = background({"-o", "json", "events", "--follow", "--kind", "vm"});
  ASSERT_TRUE(eventually([&] { return metric("zarn_change_streams_open") == 2; }));

  ASSERT_TRUE(eventually(
      [&] {
        return decoded<std::vector<domain::BlockDevice>>(ok({"devices", "-o", "json"})).size() == 4;
      },
      kRoadStep));
  EXPECT_NE(ok({"devices"}).find("sim-disk-1  "), std::string::npos);

  const std::string pool = ok({"pool", "create", "fast", "--device", "sim-disk-1", "--device", "sim-disk-2",
                               "--wait", "--timeout", "60"});
  EXPECT_NE(pool.find("DONE   lvm   40 GiB  40 GiB  quarn-fast"), std::string::npos) << pool;
  // A third device joins the pool and is asked to leave it, named by its stable id. The pool is
  // "DONE" again before its volume is, so the volume is waited for on its own.
  EXPECT_NE(ok({"pool", "extend", "fast", "--device", "sim-disk-3", "--wait"}).find("fast  "),
            std::string::npos);
  EXPECT_TRUE(eventually(
      [&] {
        return ok({"pool", "volumes", "fast"}).find("DONE   sim-disk-3") != std::string::npos;
      },
      kRoadStep));
  EXPECT_NE(ok({"pool", "reduce", "fast", "sim-disk-3", "--wait"}).find("fast  "), std::string::npos);
  // The pool may be "DONE" again before the device has left it: both are waited for.
  EXPECT_TRUE(eventually(
      [&] {
        return ok({"pool", "volumes", "fast"}).find("sim-disk-3") == std::string::npos &&
               ok({"pool", "list"}).find("DONE   lvm   40 GiB") != std::string::npos;
      },
      kRoadStep))
      << ok({"pool", "volumes", "fast"}) << ok({"pool", "list"});

  const std::string disk = ok({"disk", "create", "data", "--size", "5", "--pool", "fast", "--wait"});
  EXPECT_NE(disk.find("DONE   5 GiB"), std::string::npos) << disk;
  EXPECT_NE(disk.find("5 GiB  fast  /dev/quarn-fast/disk-data"), std::string::npos) << disk;
  const std::string vm =
      ok({"vm", "create", "web-1", "--cpus", "1", "--memory", "256", "--cpu-share", "50", "--wait"},
         "guest-pw\n");
  EXPECT_NE(vm.find("DONE   1     50%        256 MiB"), std::string::npos) << vm;
  const std::string vmDone = ok({"vm", "show", "web-1", "-o", "json"});

  // The server's refusals, with its own messages; a name nobody has is zarnctl's.
  refused({"disk", "create", "data", "--size", "5", "--pool", "fast"}, "Диск с именем 'data' уже существует");
  refused({"disk", "create", "big", "--size", "11", "--pool", "fast"},
          "Размер диска 11 ГБ слишком велик. Максимум 10 ГБ");
  refused({"vm", "show", "00000000-0000-4000-8000-000000000000"}, "not found");
  // In English when --lang says so or the locale is English; --lang wins.
  refused({"--lang", "en", "disk", "create", "big", "--size", "11", "--pool", "fast"},
          "disk size 11 GB is too large: at most 10 GB");
  locale = "en_GB.UTF-8";
  refused({"disk", "create", "data", "--size", "5", "--pool", "fast"}, "a disk named 'data' already exists");
  refused({"disk", "create", "data", "--size", "5", "--pool", "fast", "--lang", "ru"},
          "Диск с именем 'data' уже существует");
  locale = "C.UTF-8";
  refused({"vm", "show", "web-2"}, "no vm named web-2");

  const auto attachment =
      decoded<domain::Attachment>(ok({"attach", "web-1", "data", "--wait", "-o", "json"}));
  EXPECT_EQ(attachment.Status.Phase, "DONE");

  // Tables for people, the API's bodies unchanged for scripts.
  EXPECT_EQ(ok({"disk", "list", "-o", "json"}), apiBody("/api/v1/disk"));
  EXPECT_EQ(ok({"-o", "json", "attachment", "list"}), apiBody("/api/v1/attachment"));
  EXPECT_EQ(ok({"disk", "list", "--pool", "fast", "-o", "json"}), apiBody("/api/v1/disk"));
  const std::string vms = ok({"vm", "list"});
  EXPECT_TRUE(vms.starts_with("NAME   ID")) << vms;
  EXPECT_NE(vms.find("web-1  " + attachment.Spec.VMID + "  DONE"), std::string::npos) << vms;
  EXPECT_NE(ok({"pool", "volumes", "fast"}).find("DONE   sim-disk-2"), std::string::npos);
  // Rows name the records they refer to; one record reads as keys and values, named by its VM
  // and disk or by its id alike.
  EXPECT_NE(ok({"attachment", "list"}).find(attachment.Status.ID + "  DONE   web-1  data"),
            std::string::npos);
  const std::string shown = ok({"attachment", "show", "web-1", "data"});
  EXPECT_TRUE(shown.starts_with("id:       " + attachment.Status.ID +
                                "\nphase:    DONE\nvm:       web-1\ndisk:     data\n"))
      << shown;
  EXPECT_EQ(ok({"attachment", "show", attachment.Status.ID}), shown);
  EXPECT_TRUE(
      ok({"vm", "show", "web-1"}).starts_with("name:       web-1\nid:         " + attachment.Spec.VMID));
  // The administrator's lists name whose each record is; a user's own need not.
  EXPECT_EQ(vms.find("OWNER"), std::string::npos) << vms;
  ok({"login", e2e::kAdminLogin}, std::string(e2e::kAdminPassword) + "\n");
  const std::string everyones = ok({"vm", "list"});
  EXPECT_TRUE(everyones.starts_with("NAME   OWNER  ID")) << everyones;
  EXPECT_NE(everyones.find("web-1  alice  " + attachment.Spec.VMID), std::string::npos) << everyones;
  EXPECT_NE(ok({"attachment", "list"}).find(attachment.Status.ID + "  alice  DONE   web-1  data"),
            std::string::npos);
  EXPECT_NE(ok({"events"}).find("  alice  disk.attach"), std::string::npos);
  EXPECT_EQ(ok({"vm", "list", "-o", "json"}).find("\"project\""), std::string::npos)
      << "scripts read the API's list";
  ok({"login", "alice"}, "secret1\n");
  const std::string devices = ok({"devices"});
  EXPECT_NE(devices.find("  fast  "), std::string::npos) << devices;

  // Completion offers the names the server holds, where a command takes them, and none for a
  // server without a session.
  const struct {
    const char* typed;
    const char* offered;
  } completionCases[] = {
      {"zarnctl vm show ''", "web-1\n"},
      {"zarnctl -o json attach w", "web-1\n"},
      {"zarnctl detach web-1 ''", "data\n"},
      {"zarnctl vm delete --wait ''", "web-1\n"},
      {"zarnctl disk create logs --size 1 --pool ''", "fast\n"},
      {"zarnctl --server 127.0.0.1:1 vm show ''", "\n"},
  };
  for (const auto& c : completionCases) EXPECT_EQ(completions(c.typed), c.offered) << c.typed;
  const std::string freeDevices = completions("zarnctl pool extend fast --device ''");
  EXPECT_NE(freeDevices.find("sim-disk-4"), std::string::npos) << freeDevices;
  EXPECT_EQ(freeDevices.find("sim-disk-1"), std::string::npos) << freeDevices;
  EXPECT_NE(ok({"events"}).find("disk.attach          Диск подключен к VM"), std::string::npos);
  // A list is read whole however small the server's pages: one row a page joins into the same list.
  const ctl::Api paging(stack.url(), HostPort{"127.0.0.1", stack.port()}, {token(), "alice"},
                        ctl::kRequestTimeout, false, 1);
  const std::string journal = ok({"events", "-o", "json"});
  EXPECT_NE(journal.find("},{"), std::string::npos) << "more than one page's row";
  EXPECT_EQ(paging.listAll("/api/v1/events").value_or(""), journal);
  EXPECT_EQ(paging.listAll("/api/v1/attachment").value_or(""), apiBody("/api/v1/attachment"));
  EXPECT_NE(ok({"resources"}).find("memory     "), std::string::npos);

  // Tearing down, each step followed until the resource is gone.
  EXPECT_EQ(ok({"detach", "web-1", "data", "--wait"}), "attachment " + attachment.Status.ID + " deleted\n");
  // An attached VM's deletion waits for its disk to be detached, and says so.
  const auto again = decoded<domain::Attachment>(ok({"attach", "web-1", "data", "--wait", "-o", "json"}));
  const double vmReads = metric(kVMReads);
  const auto waiting = ctl({"vm", "delete", "web-1", "--wait", "--timeout", "1"});
  EXPECT_EQ(metric(kVMReads) - vmReads, 1)
      << "--wait reads the VM once, then only when the stream tells of a change";
  EXPECT_EQ(waiting.status, 1);
  EXPECT_TRUE(waiting.err.starts_with("zarnctl: vm web-1 is still ")) << waiting.err;
  EXPECT_TRUE(waiting.err.ends_with(
      ", waiting for disk data to be detached from vm web-1 (zarnctl detach web-1 data)\n"))
      << waiting.err;
  // With every stream the user may open taken, --wait reads the record again and again instead.
  std::vector<std::unique_ptr<testsupport::EventStreamClient>> held;
  for (bool refused = false; !refused && held.size() < 100;) {
    held.push_back(std::make_unique<testsupport::EventStreamClient>(
        stack.port(), "/api/v1/changes", std::vector<std::string>{"Authorization: Bearer " + token()}));
    refused = !held.back()->streaming();
  }
  ASSERT_EQ(held.back()->head().value_or(testsupport::HttpResponse{}).status, 429);
  EXPECT_EQ(ok({"detach", again.Status.ID, "--wait"}), "attachment " + again.Status.ID + " deleted\n");
  held.clear();
  EXPECT_TRUE(eventually([&] { return ok({"vm", "list", "-o", "json"}) == "[]\n"; }, kRoadStep));
  EXPECT_EQ(ok({"disk", "delete", "data", "--wait"}), "disk data deleted\n");
  EXPECT_EQ(ok({"pool", "delete", "fast", "--wait"}), "pool fast deleted\n");
  for (const char* kind : {"vm", "disk", "pool", "attachment"})
    EXPECT_EQ(ok({kind, "list", "-o", "json"}), "[]\n");

  // The road as the followers saw it: each record's phases in order, each journal entry as
  // `events` shows it, the VM as its readers answer it.
  ASSERT_TRUE(eventually(
      [&] {
        return showsInOrder(follower->output(), {{"storage-pool", "fast", "deleted"}});
      },
      kRoadStep))
      << follower->output();
  const std::string seen = follower->output();
  const std::vector<std::vector<std::string>> road = {
      {"storage-pool", "fast", "CREATED"},   {"storage-pool", "fast", "DONE"},
      {"storage-pool", "fast", "EXTENDING"}, {"storage-pool", "fast", "DONE"},
      {"storage-pool", "fast", "REDUCING"},  {"storage-pool", "fast", "DONE"},
      {"disk", "data", "CREATED"},           {"disk", "data", "DONE"},
      {"vm", "web-1", "CREATED"},            {"vm", "web-1", "DONE"},
      {"attachment", "web-1/data", "DONE"},  {"attachment", "web-1/data", "deleted"},
      // "DELETING" on a VM is the compute agent's report: it may be gone before the agent says so.
      {"vm", "web-1", "deleted"},
      {"disk", "data", "deleted"},           {"storage-pool", "fast", "DELETING"},
      {"storage-pool", "fast", "deleted"},
  };
  EXPECT_TRUE(showsInOrder(seen, road)) << seen;
  for (const auto& volume : {"sim-disk-1", "sim-disk-2", "sim-disk-3"}) {
    EXPECT_TRUE(
        showsInOrder(seen, {{"physical-volume", volume, "DONE"}, {"physical-volume", volume, "deleted"}}))
        << volume << "\n"
        << seen;
  }
  EXPECT_EQ(matchingLines(seen, std::regex(R"(.{19}  disk\.attach +Диск подключен к VM +.*)")).size(), 2u)
      << seen;
  const auto vmLines = matchingLines(vmFollower->output(), std::regex(R"(\{"id":\d+,"kind":"vm","op":".*)"));
  EXPECT_EQ(vmLines.size(), matchingLines(vmFollower->output(), std::regex(".+")).size())
      << vmFollower->output();
  EXPECT_NE(vmFollower->output().find(R"("record":)" + vmDone.substr(0, vmDone.size() - 1) + "}\n"),
            std::string::npos)
      << vmDone << vmFollower->output();
  for (auto* running : {follower.get(), vmFollower.get()}) {
    running->signal(SIGTERM);
    (void)running->wait();
  }

  const std::string sessionToken = token();
  ASSERT_EQ(sessionToken.size(), 64u);
  EXPECT_EQ(printed.find(sessionToken), std::string::npos) << "the token was printed";
  ok({"logout"});
  EXPECT_EQ(session(), "server: " + stack.url() + "\n");
  refused({"vm", "list"}, "not logged in to " + stack.url() + ": run zarnctl login LOGIN");
  stack.stopEverything();
}

}  // namespace
}  // namespace zarn
