// A user's whole road driven with zarnctl alone, against the real zarn binary and both agent
// simulators: the commands' exit statuses, what they print for people and for scripts, and the
// session file they keep.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "internal/core/file.h"
#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/user.h"
#include "internal/domain/vm.h"
#include "internal/json/decode.h"
#include "internal/testsupport/command.h"
#include "internal/testsupport/eventually.h"
#include "internal/testsupport/http_client.h"
#include "tools/e2e/zarn_stack.h"
#include "tools/zarnctl/bash_completion_run.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testsupport::CommandResult;
using testsupport::eventually;

constexpr auto kRoadStep = 20s;  // the longest any one step of the road may take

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
    auto result =
        testsupport::runCommand(testsupport::binaryDir() + "/tools/zarnctl/zarnctl", args,
                                {{"ZARN_SERVER", stack.url()}, {"XDG_CONFIG_HOME", configHome()}}, input);
    printed += result.out + result.err;
    return result;
  }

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
        zarnctl::runBashCompletion(typed, {{"ZARN_SERVER", stack.url()}, {"XDG_CONFIG_HOME", configHome()}});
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

  // The server's refusals, with its own messages; a name nobody has is zarnctl's.
  refused({"disk", "create", "data", "--size", "5", "--pool", "fast"}, "Диск с именем 'data' уже существует");
  refused({"disk", "create", "big", "--size", "11", "--pool", "fast"},
          "Размер диска 11 ГБ слишком велик. Максимум 10 ГБ");
  refused({"vm", "show", "00000000-0000-4000-8000-000000000000"}, "not found");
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
  EXPECT_NE(ok({"resources"}).find("memory     "), std::string::npos);

  // Tearing down, each step followed until the resource is gone.
  EXPECT_EQ(ok({"detach", "web-1", "data", "--wait"}), "attachment " + attachment.Status.ID + " deleted\n");
  // An attached VM's deletion waits for its disk to be detached, and says so.
  const auto again = decoded<domain::Attachment>(ok({"attach", "web-1", "data", "--wait", "-o", "json"}));
  const auto waiting = ctl({"vm", "delete", "web-1", "--wait", "--timeout", "1"});
  EXPECT_EQ(waiting.status, 1);
  EXPECT_TRUE(waiting.err.starts_with("zarnctl: vm web-1 is still ")) << waiting.err;
  EXPECT_TRUE(waiting.err.ends_with(
      ", waiting for disk data to be detached from vm web-1 (zarnctl detach web-1 data)\n"))
      << waiting.err;
  EXPECT_EQ(ok({"detach", again.Status.ID, "--wait"}), "attachment " + again.Status.ID + " deleted\n");
  EXPECT_TRUE(eventually([&] { return ok({"vm", "list", "-o", "json"}) == "[]\n"; }, kRoadStep));
  EXPECT_EQ(ok({"disk", "delete", "data", "--wait"}), "disk data deleted\n");
  EXPECT_EQ(ok({"pool", "delete", "fast", "--wait"}), "pool fast deleted\n");
  for (const char* kind : {"vm", "disk", "pool", "attachment"})
    EXPECT_EQ(ok({kind, "list", "-o", "json"}), "[]\n");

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
