/*
 * Runs one thread per account. Each thread's Client signs up, then sends random creations and
 * deletions through its own Api until it has its quota of answers or its time runs out. Each
 * answer is classified; the counts go into the shared Figures under mu_, and acknowledged
 * creations and deletions go into the client's Account. Pins and flags keep a client from acting
 * on what an in-doubt request may have changed, and the accounts are left for Audit after join.
 */
#include "tools/storm/storm.h"

#include <algorithm>
#include <functional>
#include <random>

#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/disk.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/vm.h"
#include "internal/json/decode.h"
#include "internal/json/fields.h"
#include "tools/storm/api.h"

namespace zarn::storm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassword = "storm-pass-1";
constexpr int kPoolsPerClient = 1;  // devices are few and shared by every client

struct Session {
  std::string Token;
};
constexpr auto kSessionFields = json::fields("Session", json::member("token", &Session::Token));
Status decode(const json::Value& value, Session& session) { return kSessionFields.read(value, session); }

enum class Outcome { Acknowledged, Refused, InDoubt, Unreachable };

struct Answer {
  Outcome outcome = Outcome::Unreachable;
  std::string body;
};

// A failed connection sent nothing. A body that ends half-way is a fault of the server: counted
// apart, and in doubt like any other missing answer.
Figures classify(const Result<httpclient::HttpResponse>& response, Answer& answer) {
  Figures delta;
  if (!response) {
    const std::string& message = response.error().message();
    // Only an error whose message starts with "connect" counts as unreachable, meaning nothing was
    // sent; any other transport error may have reached the server.
    answer.outcome = message.starts_with("connect") ? Outcome::Unreachable : Outcome::InDoubt;
    (answer.outcome == Outcome::Unreachable ? delta.unreachable : delta.inDoubt) = 1;
    // A response cut off mid-body counts as cut as well as in doubt.
    if (message.find("partial message") != std::string::npos) delta.cut = 1;
    return delta;
  }
  delta.answered = 1;
  answer.body = response->body;
  // An empty body counts as parseable; any other body must be whole JSON, or it counts as cut.
  const bool parses = answer.body.empty() || json::Document::parse(answer.body).has_value();
  if (!parses) delta.cut = 1;
  // A 2xx or 4xx whose body does not parse is in doubt, and so is every other status. A cut 201,
  // for example, adds to answered, cut and inDoubt.
  if (response->status >= 200 && response->status < 300 && parses) {
    answer.outcome = Outcome::Acknowledged;
    delta.acknowledged = 1;
  } else if (response->status >= 400 && response->status < 500 && parses) {
    answer.outcome = Outcome::Refused;
    delta.refused = 1;
  } else {
    answer.outcome = Outcome::InDoubt;
    delta.inDoubt = 1;
  }
  return delta;
}

template <typename Record>
std::string idOf(const std::string& body) {
  Record record{};
  // A body that does not decode yields an empty id, and keep then records nothing.
  return json::decodeBody(body, record) ? record.Status.ID : std::string();
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text).append("\"");
  return out;
}

}  // namespace

// Each route ends in a slash so that an id can be appended directly.
std::string_view routeOf(Kind kind) {
  switch (kind) {
    case Kind::VM:
      return "/api/v1/vm/";
    case Kind::Pool:
      return "/api/v1/storage-pool/";
    case Kind::Disk:
      return "/api/v1/disk/";
    case Kind::Attachment:
      return "/api/v1/attachment/";
  }
  return "";
}

// One client: its user, its own random choices, and the books on what it was told.
class Storm::Client {
 public:
  // The seed differs per client by index. With seed 7 and index 2 the engine starts at 7000023, so
  // a run repeats its choices for the same seed.
  Client(Storm& storm, Account& account, int index, bool creator)
      : storm_(storm),
        account_(account),
        api_(storm.options_.server, storm.options_.requestTimeout),
        random_(storm.options_.seed * 1000003 + uint64_t(index)),
        tag_(storm.options_.prefix + "t" + std::to_string(index)),
        creator_(creator) {}

  void run() {
    const auto until = Clock::now() + storm_.options_.limit;
    // answered_ skips only unreachable outcomes, so a client facing a down server keeps looping
    // until the time limit.
    while (answered_ < storm_.options_.requestsPerClient && Clock::now() < until) {
      const Outcome last = account_.token.empty() ? signUp() : act();
      // The server is down or restarting: try again shortly.
      if (last == Outcome::Unreachable) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  Answer call(std::string_view method, const std::string& path, std::string_view body = {}) {
    const Credential as = account_.token.empty() ? Credential{} : Credential::bearer(account_.token);
    Answer answer;
    const Figures delta = classify(api_.send(method, path, as, body), answer);
    storm_.record(delta);
    if (answer.outcome != Outcome::Unreachable) ++answered_;
    return answer;
  }

  // Registration that went unanswered may have happened: the login then is taken, and the
  // client logs in instead.
  Outcome signUp() {
    const std::string body =
        R"({"login":)" + quoted(account_.login) + R"(,"password":")" + std::string(kPassword) + "\"}";
    Answer answer = call("POST", "/api/v1/auth/register", body);
    // The login retry sends the same body. If login is refused too, the token stays empty and run
    // calls signUp again.
    if (answer.outcome == Outcome::Refused) answer = call("POST", "/api/v1/auth/login", body);
    Session session;
    if (answer.outcome == Outcome::Acknowledged && json::decodeBody(answer.body, session)) {
      account_.token = session.Token;
    }
    return answer.outcome;
  }

  // Builds a weighted list of actions and draws one uniformly. createVM is always there with
  // weight 3, so the list is never empty; pools, deletions, disks and attachments join only when a
  // fitting resource exists.
  Outcome act() {
    if (creator_) return createVM();
    std::vector<std::function<Outcome()>> actions;
    const auto add = [&](int weight, std::function<Outcome()> action) {
      for (int i = 0; i < weight; ++i) actions.push_back(action);
    };
    add(3, [this] { return createVM(); });
    if (livePools() < kPoolsPerClient) add(2, [this] { return createPool(); });
    for (Kind kind : {Kind::VM, Kind::Pool, Kind::Disk, Kind::Attachment}) {
      // These pointers into account_.resources stay valid because nothing is appended before the
      // chosen action runs.
      if (auto* target = pick([&](const Resource& r) { return r.kind == kind && deletable(r); })) {
        add(1, [this, target] { return remove(*target); });
      }
    }
    if (auto* pool = pick([&](const Resource& r) { return r.kind == Kind::Pool && live(r) && !r.pinned; })) {
      add(3, [this, pool] { return createDisk(*pool); });
    }
    auto* vm = pick([&](const Resource& r) { return r.kind == Kind::VM && live(r) && !r.pinned; });
    auto* disk = pick(
        [&](const Resource& r) { return r.kind == Kind::Disk && live(r) && !r.pinned && !attached(r.id); });
    if (vm && disk) add(2, [this, vm, disk] { return attach(*vm, *disk); });
    return actions[std::uniform_int_distribution<size_t>(0, actions.size() - 1)(random_)]();
  }

  Outcome createVM() {
    const std::string name = tag_ + "v" + std::to_string(++made_);
    Answer answer =
        call("POST", "/api/v1/vm",
             R"({"spec":{"name":)" + quoted(name) +
                 R"(,"memoryMb":16,"cpuCores":1,"cpuPercent":1,"login":"root","password":"pw"}})");
    // A creation that is refused, in doubt or unreachable is not recorded, and neither is an
    // acknowledged one whose body yields no id.
    keep(answer, {.kind = Kind::VM, .id = idOf<domain::VM>(answer.body)});
    return answer.outcome;
  }

  // From two devices the inventory shows free; another client may take them first.
  Outcome createPool() {
    Answer devices = call("GET", "/api/v1/block-device");
    std::vector<domain::BlockDevice> all;
    if (devices.outcome != Outcome::Acknowledged || !json::decodeBody(devices.body, all))
      return devices.outcome;
    std::vector<std::string> free;
    for (const auto& device : all) {
      if (device.State == "free") free.push_back(device.StableID);
    }
    // With fewer than two free devices nothing is created, and the inventory call's outcome stands
    // as this step's outcome.
    if (free.size() < 2) return devices.outcome;
    std::shuffle(free.begin(), free.end(), random_);
    std::string name = tag_ + "p" + std::to_string(++made_);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    Answer answer = call(
        "POST", "/api/v1/storage-pool",
        R"({"name":)" + quoted(name) + R"(,"initialPvs":[)" + quoted(free[0]) + "," + quoted(free[1]) + "]}");
    keep(answer, {.kind = Kind::Pool, .id = idOf<domain::StoragePool>(answer.body)});
    return answer.outcome;
  }

  // Only in a pool that is ready; a disk in doubt pins its pool.
  Outcome createDisk(Resource& pool) {
    Answer state = call("GET", std::string(routeOf(Kind::Pool)) + pool.id);
    domain::StoragePool current;
    if (state.outcome != Outcome::Acknowledged || !json::decodeBody(state.body, current) ||
        current.Status.Phase != "DONE") {
      return state.outcome;
    }
    const std::string name = tag_ + "d" + std::to_string(++made_);
    Answer answer =
        call("POST", "/api/v1/disk",
             R"({"spec":{"name":)" + quoted(name) + R"(,"sizeGb":1,"poolId":)" + quoted(pool.id) + "}}");
    // The pin is set before keep, because keep's push_back may reallocate account_.resources and
    // invalidate the pool reference.
    if (answer.outcome == Outcome::InDoubt) pool.pinned = true;
    keep(answer, {.kind = Kind::Disk, .id = idOf<domain::Disk>(answer.body), .parent = pool.id});
    return answer.outcome;
  }

  Outcome attach(Resource& vm, Resource& disk) {
    Answer answer = call("POST", "/api/v1/attachment",
                         R"({"spec":{"vmId":)" + quoted(vm.id) + R"(,"diskId":)" + quoted(disk.id) + "}}");
    // The pins are set before keep, for the same reason as in createDisk.
    if (answer.outcome == Outcome::InDoubt) vm.pinned = disk.pinned = true;
    keep(answer, {.kind = Kind::Attachment,
                  .id = idOf<domain::Attachment>(answer.body),
                  .parent = vm.id,
                  .disk = disk.id});
    return answer.outcome;
  }

  // A deletion in doubt may or may not go on; what it would have freed stays pinned.
  Outcome remove(Resource& target) {
    // Marking the deletion first makes the resource stop counting as live. A refused or
    // unreachable deletion clears the mark again, since the server did not act on it.
    target.deletionSent = true;
    const Answer answer = call("DELETE", std::string(routeOf(target.kind)) + target.id);
    if (answer.outcome == Outcome::Acknowledged) target.deletionAcknowledged = true;
    if (answer.outcome == Outcome::Refused || answer.outcome == Outcome::Unreachable)
      target.deletionSent = false;
    // An in-doubt deletion stays marked as sent, so kept skips the resource. Its parents are
    // pinned so that nothing deletes them or builds on them while the deletion might still be
    // going on.
    if (answer.outcome == Outcome::InDoubt) pinParentsOf(target);
    return answer.outcome;
  }

  void pinParentsOf(const Resource& child) {
    for (auto& r : account_.resources) {
      // Pins the VM or pool named by parent and the disk named by disk. For a VM or pool deletion
      // both fields are empty, and they match nothing because keep never records an empty id.
      if (r.id == child.parent || r.id == child.disk) r.pinned = true;
    }
  }

  void keep(const Answer& answer, Resource resource) {
    if (answer.outcome == Outcome::Acknowledged && !resource.id.empty()) {
      account_.resources.push_back(std::move(resource));
    }
  }

  static bool live(const Resource& r) { return !r.deletionSent; }

  // Nothing that might still name it is left: its children's deletions were all acknowledged.
  bool deletable(const Resource& r) const {
    // A resource is deletable only if every resource naming it as parent or disk has an
    // acknowledged deletion; a child whose deletion was merely sent makes it wait.
    if (!live(r) || r.pinned) return false;
    return std::ranges::all_of(account_.resources, [&](const Resource& child) {
      return (child.parent != r.id && child.disk != r.id) || child.deletionAcknowledged;
    });
  }

  bool attached(const std::string& diskID) const {
    return std::ranges::any_of(account_.resources, [&](const Resource& r) {
      // An attachment whose deletion is only sent or in doubt still counts, so its disk is not
      // attached again.
      return r.kind == Kind::Attachment && r.disk == diskID && !r.deletionAcknowledged;
    });
  }

  int livePools() const {
    return int(std::ranges::count_if(account_.resources,
                                     [](const Resource& r) { return r.kind == Kind::Pool && live(r); }));
  }

  // A random resource that passes `fits`, or none.
  Resource* pick(const std::function<bool(const Resource&)>& fits) {
    std::vector<Resource*> candidates;
    for (auto& r : account_.resources) {
      if (fits(r)) candidates.push_back(&r);
    }
    if (candidates.empty()) return nullptr;
    return candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random_)];
  }

  Storm& storm_;
  Account& account_;
  Api api_;
  std::mt19937_64 random_;
  std::string tag_;  // begins this client's names
  bool creator_;     // creates VMs and nothing else
  int made_ = 0;
  int answered_ = 0;
};

Storm::Storm(Options options) : options_(std::move(options)) {
  // Clients come first, then creators; index i is a creator when i >= clients.
  accounts_.resize(size_t(options_.clients + options_.creators));
  for (size_t i = 0; i < accounts_.size(); ++i)
    accounts_[i].login = options_.prefix + "-user-" + std::to_string(i);
}

// Joining in the destructor keeps the threads from outliving the accounts_ they write to.
Storm::~Storm() { join(); }

void Storm::start() {
  for (int i = 0; i < int(accounts_.size()); ++i) {
    const bool creator = i >= options_.clients;
    // accounts_ is not resized after this point, so each thread's reference to its account stays
    // valid. The shared counters are changed only through record, under mu_.
    threads_.emplace_back([this, i, creator] { Client(*this, accounts_[size_t(i)], i, creator).run(); });
  }
}

void Storm::join() {
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

int64_t Storm::answered() const {
  std::lock_guard lock(mu_);
  return figures_.answered;
}

Figures Storm::figures() const {
  std::lock_guard lock(mu_);
  return figures_;
}

// Adds a delta from classify field by field; figures() and answered() read under the same lock.
void Storm::record(const Figures& delta) {
  std::lock_guard lock(mu_);
  figures_.answered += delta.answered;
  figures_.acknowledged += delta.acknowledged;
  figures_.refused += delta.refused;
  figures_.inDoubt += delta.inDoubt;
  figures_.unreachable += delta.unreachable;
  figures_.cut += delta.cut;
}

}  // namespace zarn::storm
