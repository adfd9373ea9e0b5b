/*
 * Reads the server's lists and single records through Api and compares them with the books of the
 * storm accounts given to add. kept and settled each make one pass and return the first
 * discrepancy as a failed Status; callers wrap settled in eventually so the work can catch up.
 * tearDown deletes in dependency stages, sends deletions again on each retry, and then waits for
 * nothingLeft.
 */
#include "tools/storm/audit.h"

#include <thread>

#include "internal/domain/block_device.h"
#include "internal/json/decode.h"
#include "internal/json/fields.h"

namespace zarn::storm {
namespace {

// Any record that has an id and a phase.
struct Row {
  std::string ID, Phase;
};
// List rows nest id and phase under "status", as in {"status":{"id":…,"phase":…}}.
struct RowStatus {
  Row Status;
};
constexpr auto kRowFields =
    json::fields("Row", json::member("id", &Row::ID), json::member("phase", &Row::Phase));
constexpr auto kRowStatusFields = json::fields("RowStatus", json::member("status", &RowStatus::Status));
Status decode(const json::Value& value, Row& row) { return kRowFields.read(value, row); }
Status decode(const json::Value& value, RowStatus& row) { return kRowStatusFields.read(value, row); }

// The rows of a list the API answered at `path`.
Result<std::vector<RowStatus>> rowsOf(const std::string& path, const Result<std::string>& body) {
  // A failed list passes its error through unchanged; a body that does not decode is reported
  // under the path.
  if (!body) return fail(body.error());
  std::vector<RowStatus> rows;
  if (auto st = json::decodeBody(*body, rows); !st) return wrapped(path, st.error());
  return rows;
}

constexpr const char* kUserLists[] = {"/api/v1/attachment", "/api/v1/vm", "/api/v1/disk",
                                      "/api/v1/storage-pool"};
constexpr const char* kAgentLists[] = {"/api/v1/vm/compute/all", "/api/v1/attachment/compute/all",
                                       "/api/v1/disk/bs/all", "/api/v1/storage-pool/bs/all",
                                       "/api/v1/physical-volume/bs/all"};

std::string kindName(Kind kind) {
  const std::string_view route = routeOf(kind);
  // Strips the 8-character "/api/v1/" prefix and the trailing slash. "/api/v1/storage-pool/" has
  // 21 characters, so substr(8, 12) gives "storage-pool".
  return std::string(route.substr(8, route.size() - 9));  // "/api/v1/vm/" → "vm"
}

}  // namespace

// check runs at least once even with a zero limit. It sleeps 50 ms between failures, and the last
// attempt's Status is returned, so a failure carries the final reason seen.
Status eventually(const std::function<Status()>& check, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Status st = check();
    if (st || std::chrono::steady_clock::now() >= until) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Accounts that never got a token are dropped. A client only acts once it holds a token, so these
// accounts own no recorded resources.
void Audit::add(const std::vector<Account>& accounts) {
  for (const auto& account : accounts) {
    if (!account.token.empty()) accounts_.push_back(account);
  }
}

int64_t Audit::resources() const {
  int64_t n = 0;
  for (const auto& account : accounts_) n += int64_t(account.resources.size());
  return n;
}

// Any status other than 200 is a failure, so callers only parse bodies served as a success.
Result<std::string> Audit::list(const std::string& path, const Credential& as) const {
  auto answer = api_.send("GET", path, as);
  if (!answer) return wrapped("GET " + path, answer.error());
  if (answer->status != 200) return fail("GET " + path + ": status " + std::to_string(answer->status));
  return std::move(answer->body);
}

Status Audit::kept() const {
  for (const auto& account : accounts_) {
    const auto as = Credential::bearer(account.token);
    auto me = api_.send("GET", "/api/v1/auth/me", as);
    // A transport error and a non-200 answer are both reported as a lost session.
    if (!me || me->status != 200) return fail("user " + account.login + " lost its session");
    for (const auto& r : account.resources) {
      // A resource whose deletion was sent, even one in doubt, may rightly be gone, so only
      // never-deleted resources must read 200.
      if (r.deletionSent) continue;
      auto answer = api_.send("GET", std::string(routeOf(r.kind)) + r.id, as);
      if (!answer) return wrapped("GET " + kindName(r.kind) + " " + r.id, answer.error());
      if (answer->status != 200) {
        return fail(kindName(r.kind) + " " + r.id + " was acknowledged but reads " +
                    std::to_string(answer->status) + ": " + answer->body);
      }
    }
  }
  return {};
}

Status Audit::allDone(const std::string& path, const Credential& as) const {
  auto rows = rowsOf(path, list(path, as));
  if (!rows) return fail(rows.error());
  for (const auto& row : *rows) {
    if (row.Status.Phase != "DONE") return fail(path + " shows " + row.Status.ID + " " + row.Status.Phase);
  }
  return {};
}

Status Audit::gone(const Resource& r, const Account& owner) const {
  auto answer = api_.send("GET", std::string(routeOf(r.kind)) + r.id, Credential::bearer(owner.token));
  if (!answer) return wrapped("GET " + kindName(r.kind) + " " + r.id, answer.error());
  // Only a 404 counts as gone; any other status fails the check, and the body is shown.
  if (answer->status != 404) {
    return fail(kindName(r.kind) + " " + r.id + " was deleted but still reads " + answer->body);
  }
  return {};
}

Status Audit::settled() const {
  for (const auto& account : accounts_) {
    const auto as = Credential::bearer(account.token);
    for (const char* path : kUserLists) {
      if (auto st = allDone(path, as); !st) return st;
    }
    for (const auto& r : account.resources) {
      if (!r.deletionAcknowledged) continue;
      if (auto st = gone(r, account); !st) return st;
    }
  }
  if (serviceToken_.empty()) return {};  // the agents' lists are not to be read
  for (const char* path : kAgentLists) {
    if (auto st = allDone(path, Credential::service(serviceToken_)); !st) return st;
  }
  return {};
}

Status Audit::deleteListed(const std::string& route, const Credential& as) const {
  auto rows = rowsOf(route, list(route, as));
  if (!rows) return fail(rows.error());
  // A row already being deleted is left to finish; after the storm settled, nothing else is in
  // these phases.
  for (const auto& row : *rows) {
    if (row.Status.Phase == "PROCESSING" || row.Status.Phase == "DELETING") continue;
    // The listed routes carry no trailing slash, so one is added before the id. The answer's
    // status is not looked at; only a transport failure stops the loop.
    auto answer = api_.send("DELETE", route + "/" + row.Status.ID, as);
    if (!answer) return wrapped("DELETE " + route, answer.error());
  }
  return {};
}

Status Audit::tearDown(std::chrono::milliseconds limit) const {
  // Each stage waits for the one before: a VM or disk goes only once no attachment names it,
  // and a pool only once its disks are gone.
  const std::vector<std::vector<std::string>> stages{
      {"/api/v1/attachment"}, {"/api/v1/vm", "/api/v1/disk"}, {"/api/v1/storage-pool"}};
  // A deletion that went unanswered under load is asked for again on the next pass.
  for (const auto& stage : stages) {
    // The lambda fails at the first route that still lists something, so each retry lists again
    // from the first account and sends deletions again for whatever remains.
    auto emptied = eventually(
        [&]() -> Status {
          for (const auto& account : accounts_) {
            for (const auto& route : stage) {
              auto body = list(route, Credential::bearer(account.token));
              if (!body) return fail(body.error());
              if (*body == "[]\n") continue;
              (void)deleteListed(route, Credential::bearer(account.token));
              return fail(route + " still lists " + *body);
            }
          }
          return {};
        },
        limit);
    // A stage that does not empty within limit stops the teardown, so later stages never delete
    // what may still depend on it.
    if (!emptied) return emptied;
  }
  // The agents' lists may lag behind the users' lists, so their emptiness is waited for as well,
  // within a second limit.
  return eventually([this] { return nothingLeft(); }, limit);
}

Status Audit::nothingLeft() const {
  const auto service = Credential::service(serviceToken_);
  for (const char* path : kAgentLists) {
    auto body = list(path, service);
    if (!body) return fail(body.error());
    if (*body != "[]\n") return fail(std::string(path) + " still lists " + *body);
  }
  // With no account there is no user token to read block devices with, so the device check is
  // skipped.
  if (accounts_.empty()) return {};
  auto body = list("/api/v1/block-device", Credential::bearer(accounts_.front().token));
  if (!body) return fail(body.error());
  std::vector<domain::BlockDevice> devices;
  if (auto st = json::decodeBody(*body, devices); !st) return wrapped("block devices", st.error());
  for (const auto& device : devices) {
    if (device.State != "free") return fail("device " + device.StableID + " is still " + device.State);
  }
  return {};
}

}  // namespace zarn::storm
