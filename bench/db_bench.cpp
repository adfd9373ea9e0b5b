// The database cost of zarn's hot paths, through its services, repositories, client and pool, on a
// node inside this process: the read mix of an authenticated VM listing, a VM creation as the service
// commits it (`create`: the project's count, then row, task and journal entry in one transaction)
// and the same three rows as three single statements (`create-stmts`).
// Prints one "RESULT key=value ..." line per (workload, threads).
//
//   db_bench [-w auth,token,create,create-stmts,read1,write1,claim-history,claim-backlog,claimonly-backlog]
//   [-n 1,8,32] [-dur 8] [-migrations DIR]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "bench/bench_node.h"
#include "internal/service/event_service.h"
#include "internal/service/vm_service.h"
#include "internal/store/attachment_repo.h"
#include "internal/store/disk_repo.h"
#include "internal/store/dqlite/node.h"
#include "internal/store/event_repo.h"
#include "internal/store/physical_volume_repo.h"
#include "internal/store/session_repo.h"
#include "internal/store/storage_pool_repo.h"
#include "internal/store/task_repo.h"
#include "internal/store/user_repo.h"
#include "internal/store/vm_repo.h"
#include "internal/tasks/dispatcher.h"
#include "internal/tasks/worker.h"

namespace {

using namespace zarn;
using namespace std::chrono;
using store::dqlite::DB;

// Random identifiers in UUID text form. The generator is per thread, so concurrent mixes neither
// share nor lock it. The masks set bits 12 to 15 of the first word to 0100 and the top two bits of
// the second word to 10, which are the version and variant fields of a random UUID.
std::string uuid4() {
  thread_local std::mt19937_64 rng(std::random_device{}());
  uint64_t a = rng(), b = rng();
  a = (a & 0xffffffffffff0fffULL) | 0x4000;
  b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  char s[40];
  std::snprintf(s, sizeof s, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32), unsigned((a >> 16) & 0xffff),
                unsigned(a & 0xffff), unsigned(b >> 48), (unsigned long long)(b & 0xffffffffffffULL));
  return s;
}

// Cores enough that no creation is refused for the host's capacity.
constexpr int64_t kRoomyHostCores = int64_t(1) << 40;

// The repositories the mixes go through, so that the statements measured are the program's own.
struct Fixture {
  // Members are built in declaration order, which the initializer list follows. journal needs
  // events, resources needs vms, and vmService needs the members before it, so reordering the
  // fields would hand a constructor an unbuilt member.
  explicit Fixture(std::shared_ptr<DB> handle)
      : db(std::move(handle)),
        vms(store::NewVMRepo(db)),
        taskRepo(store::NewTaskRepo(db)),
        events(store::NewEventRepo(db)),
        users(store::NewUserRepo(db)),
        sessions(store::NewSessionRepo(db)),
        journal(events),
        resources(vms, service::HostProbe{.CpuCores = kRoomyHostCores}),
        vmService(db, vms, taskRepo, journal, resources) {}

  std::shared_ptr<DB> db;
  store::VMRepo vms;
  store::TaskRepo taskRepo;
  store::EventRepo events;
  store::UserRepo users;
  store::SessionRepo sessions;
  service::EventService journal;
  service::ResourcesService resources;
  service::VMService vmService;
  // The seeded admin's id. It is also the project id of every VM that saveVM writes and every
  // event that insertEvent writes.
  std::string userID = uuid4();
  std::string sessionKey = std::string(64, 'a');
  // Shared by createMix and createStatementsMix, so VM names and projects never repeat across
  // threads or workloads within one run.
  std::atomic<int64_t> vmSeq = 0;
};

[[noreturn]] void die(const std::string& what, const Error& err) {
  std::cerr << what << ": " << err.message() << "\n";
  std::exit(1);
}

// Writes one VM row straight through the repository, without the service's checks. main seeds ten
// of these, and createStatementsMix adds one per call.
Status saveVM(const Context& ctx, Fixture& f, const std::string& id, const std::string& name, Time at) {
  return f.vms.Save(ctx, store::VMEntity{.ID = id,
                                         .Kind = "VM",
                                         .SpecName = name,
                                         .SpecMemory = 1024,
                                         .SpecCPU = 1,
                                         .SpecLogin = "ubuntu",
                                         .SpecPass = "secret",
                                         .CreatedAt = at,
                                         .UpdatedAt = at,
                                         .Phase = "CREATED",
                                         .ProjectID = f.userID});
}

// What validating a bearer token costs: the session lookup, then its user.
Status tokenMix(const Context& ctx, Fixture& f) {
  auto session = f.sessions.FindValid(ctx, f.sessionKey);
  if (!session) return wrapped("session", session.error());
  auto user = f.users.FindByID(ctx, session->UserID);
  if (!user) return wrapped("user", user.error());
  return {};
}

Status authMix(const Context& ctx, Fixture& f) {
  if (auto st = tokenMix(ctx, f); !st) return st;
  auto vms = f.vms.FindAllByKind(ctx, "VM");
  if (!vms) return wrapped("vms", vms.error());
  // main seeds exactly ten VMs, so any other count fails the operation. This happens, for example,
  // after create-stmts or a claim workload has saved more rows of kind VM earlier in the same run.
  if (vms->size() != 10) return fail("expected 10 VMs, got " + std::to_string(vms->size()));
  return {};
}

Status insertEvent(const Context& ctx, Fixture& f, std::string kind, std::string summary, std::string details,
                   std::string accent, Time at) {
  store::EventEntity event{.ID = {},  // Insert makes one
                           .Kind = std::move(kind),
                           .Summary = std::move(summary),
                           .Details = std::move(details),
                           .Accent = std::move(accent),
                           .ProjectID = f.userID,
                           .CreatedAt = at};
  return f.events.Insert(ctx, event);
}

// Each creation is the first of a project of its own: a project's creations take turns from their
// checks (capacity, a free name) to their write, so creations of different projects are what can
// reach the database together, and the project's counts the service reads stay small.
Status createMix(const Context& ctx, Fixture& f) {
  const int64_t seq = ++f.vmSeq;
  auto caller =
      ctx.withValue(domain::Principal{"bench-project-" + std::to_string(seq), std::string(domain::RoleUser)});
  domain::VM vm;
  vm.Spec = {.Name = "bench-" + std::to_string(seq),
             .MemoryMb = 1024,
             .CPUCores = 1,
             .CPUPercent = std::nullopt,
             .Login = "ubuntu",
             .Password = "secret"};
  // A refusal from the service counts as an error in run and is not timed.
  if (auto created = f.vmService.Create(caller, vm); !created) return fail(created.error());
  return {};
}

// The same three rows as create, but each written by its own statement with no enclosing
// transaction. A failure part way through keeps the rows already written.
Status createStatementsMix(const Context& ctx, Fixture& f) {
  Time at = now();
  std::string name = "bench-" + std::to_string(++f.vmSeq), id = uuid4();
  if (auto st = saveVM(ctx, f, id, name, at); !st) return wrapped("save vm", st.error());
  store::TaskEntity task{uuid4(), "VM", "CREATED", id, at, at};
  if (auto st = f.taskRepo.Save(ctx, task); !st) return wrapped("save task", st.error());
  if (auto st = insertEvent(ctx, f, "vm.create", "Создана VM " + name,
                            "Виртуальная машина " + name + " успешно создана", "primary", at);
      !st) {
    return wrapped("event", st.error());
  }
  return {};
}

// One statement of each kind, for the per-statement cost: the session lookup and an event insert.
Status read1Mix(const Context& ctx, Fixture& f) {
  auto session = f.sessions.FindValid(ctx, f.sessionKey);
  if (!session) return fail(session.error());
  return {};
}

Status write1Mix(const Context& ctx, Fixture& f) {
  return insertEvent(ctx, f, "vm.delete", "ВМ перешла в режим удаления",
                     "Виртуальная машина перешла в режим удаления", "warn", now());
}

// Nearest rank by truncation, at index floor(p·(n−1)). With 200 samples, p99 picks index 197 and
// p50 picks index 99. An empty vector gives 0.
double percentile(const std::vector<double>& sorted, double p) {
  return sorted.empty() ? 0 : sorted[size_t(p * double(sorted.size() - 1))];
}

using Mix = Status (*)(const Context&, Fixture&);

// Seeds `count` tasks in `phase` that name `resourceID`, saved a second apart starting `ago`
// (an SQLite modifier such as "-2 days"), in the program's stored time form, 5000 per statement.
void seedTasks(Fixture& f, int count, const std::string& phase, const std::string& resourceID,
               const std::string& ago) {
  auto ctx = Context::background();
  // Works in batches of 5000, each in its own transaction. A count of 12000 gives 1–5000,
  // 5001–10000 and 10001–12000. A count of 0 writes nothing.
  for (int from = 1; from <= count; from += 5000) {
    int to = std::min(count, from + 4999);
    auto tx = f.db->begin(ctx);
    // The node fails a transaction that dirties more pages than the connection caches.
    if (!tx || !tx->exec(ctx, "PRAGMA cache_size = -262144"))
      die("seed tasks", tx ? Error("pragma") : tx.error());
    // The recursive CTE yields x from `from` to `to`. Each row's time is now, shifted by `ago`
    // plus x seconds, with milliseconds and a +00:00 suffix, so higher numbers get later times.
    auto r = tx->exec(
        ctx,
        "INSERT INTO task (id, resource, phase, resource_id, created_at, updated_at) "
        "WITH RECURSIVE c(x) AS (SELECT ? UNION ALL SELECT x + 1 FROM c WHERE x < ?) "
        "SELECT lower(hex(randomblob(16))), 'VM', ?, ?, t, t FROM (SELECT strftime('%Y-%m-%d %H:%M:%f', "
        "'now', ?, '+' || x || ' seconds') || '+00:00' AS t FROM c)",
        {from, to, phase, resourceID, ago});
    if (!r) die("seed tasks", r.error());
    if (auto st = tx->commit(ctx); !st) die("seed tasks", st.error());
  }
}

// The claims of a prepared queue: the worker's own drain (claim, dispatch to a no-op handler,
// mark done), each task's time being the gap since the handler last ran; or, with `claimOnly`,
// the claim alone, one after another (the baseline's measure).
void runClaims(Fixture& f, const std::string& shape, int history, int ready, seconds measured,
               bool claimOnly) {
  auto ctx = Context::background();
  // Starts from an empty task table, so tasks left by earlier workloads don't join the queue.
  if (auto r = f.db->exec(ctx, "DELETE FROM task"); !r) die("clear tasks", r.error());
  store::VMEntity vm{.ID = uuid4(),
                     .Kind = "VM",
                     .SpecName = "claimed",
                     .SpecLogin = "ubuntu",
                     .SpecPass = "secret",
                     .CreatedAt = now(),
                     .Phase = "CREATED"};
  if (auto st = f.vms.Save(ctx, vm); !st) die("save vm", st.error());
  // The DONE history is dated a day before the ready tasks, so every finished task is older than
  // every claimable one.
  seedTasks(f, history, "DONE", vm.ID, "-2 days");
  seedTasks(f, ready, "CREATED", vm.ID, "-1 day");

  const auto& taskRepo = f.taskRepo;
  std::vector<double> lat;
  int64_t errors = 0;
  auto t0 = steady_clock::now(), last = t0;
  if (claimOnly) {
    // Claims one task after another until the measured time is up or the queue is empty.
    while (steady_clock::now() < t0 + measured) {
      auto task = taskRepo.ClaimNext(ctx, "CREATED", "PROCESSING", 30);
      // errors counts failed claims only, because the increment sits behind the !task test. Only
      // the first failure's message is printed.
      if (!task && errors++ == 0) std::printf("# claim error: %s\n", task.error().message().c_str());
      if (task && !*task) break;  // drained
      auto at = steady_clock::now();
      // Each sample is the gap since the previous successful claim. The first sample is measured
      // from t0.
      if (task) lat.push_back(duration<double, std::milli>(at - std::exchange(last, at)).count());
    }
  } else {
    auto disks = store::NewDiskRepo(f.db);
    auto attachments = store::NewAttachmentRepo(f.db);
    auto pools = store::NewStoragePoolRepo(f.db);
    auto volumes = store::NewPhysicalVolumeRepo(f.db);
    tasks::HandlerTable handlers;
    // The handler for VM tasks in CREATED does nothing but record the gap since its previous call.
    // Each sample therefore spans the worker's claim, dispatch and completion of one task.
    tasks::on<store::VMEntity>(handlers, "VM", "CREATED", [&](const Context&, store::VMEntity&) {
      auto at = steady_clock::now();
      lat.push_back(duration<double, std::milli>(at - std::exchange(last, at)).count());
      return Status{};
    });
    tasks::Dispatcher dispatcher({f.vms, disks, attachments, taskRepo, pools, volumes, f.events, f.db},
                                 std::move(handlers));
    // Drains the queue until it is empty or the measured time ends.
    tasks::Worker(taskRepo, dispatcher, hours(1), 30).drain(ctx.withTimeout(measured));
    auto left = f.db->queryRow(ctx, "SELECT count(*) FROM task WHERE phase = 'PROCESSING'");
    int64_t unfinished = 0;
    if (!left || !left->scan(unfinished)) die("count unfinished", left ? Error("scan") : left.error());
    // Tasks still in PROCESSING after the drain count as errors, minus the one task the deadline
    // may interrupt.
    errors = unfinished > 1 ? unfinished - 1 : 0;  // the stop may cut one task short
  }
  // ops_per_s divides by wall time from t0. In worker mode that time also includes building the
  // dispatcher.
  double wall = duration<double>(steady_clock::now() - t0).count();
  std::sort(lat.begin(), lat.end());
  std::printf(
      "RESULT workload=%s%s n=1 history=%d ready=%d ops=%zu secs=%.2f ops_per_s=%.1f p50_ms=%.3f "
      "p99_ms=%.3f errors=%lld\n",
      claimOnly ? "claimonly-" : "claim-", shape.c_str(), history, ready, lat.size(), wall,
      double(lat.size()) / wall, percentile(lat, 0.5), percentile(lat, 0.99), (long long)errors);
  std::fflush(stdout);
}

// ru_maxrss is the process's high-water mark, in KiB on Linux, so each later workload reports at
// least the peak of the earlier ones.
long peakRssKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Each thread runs the mix back to back until the deadline. Samples go into the thread's own
// vector, so only the first error message needs the mutex.
void run(Fixture& f, const std::string& name, Mix mix, int threads, seconds measured) {
  auto loop = [&](seconds d, std::vector<std::vector<double>>& lat, std::atomic<int64_t>& errors,
                  std::string& firstError) {
    std::mutex mu;
    auto deadline = steady_clock::now() + d;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        auto ctx = Context::background();
        while (steady_clock::now() < deadline) {
          auto t0 = steady_clock::now();
          if (auto st = mix(ctx, f); !st) {
            // Only the thread whose increment saw zero writes firstError. Failed operations are
            // counted but not timed.
            if (errors++ == 0) {
              std::lock_guard lock(mu);
              firstError = st.error().message();
            }
            continue;
          }
          lat[t].push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        }
      });
    }
    for (auto& th : pool) th.join();
  };
  std::vector<std::vector<double>> warm(threads), lat(threads);
  std::atomic<int64_t> warmErrors = 0, errors = 0;
  std::string warmFirst, firstError;
  // One second of warm-up. Its samples and errors are discarded.
  loop(seconds(1), warm, warmErrors, warmFirst);
  auto t0 = steady_clock::now();
  loop(measured, lat, errors, firstError);
  double wall = duration<double>(steady_clock::now() - t0).count();
  std::vector<double> all;
  // Merges every thread's samples before sorting them for the percentiles. ops_per_s counts
  // successful operations only, over the measured wall time.
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  std::printf(
      "RESULT workload=%s n=%d ops=%zu secs=%.2f ops_per_s=%.1f p50_ms=%.3f p99_ms=%.3f errors=%lld "
      "peak_rss_kib=%ld\n",
      name.c_str(), threads, all.size(), wall, double(all.size()) / wall, percentile(all, 0.5),
      percentile(all, 0.99), (long long)errors.load(), peakRssKiB());
  if (!firstError.empty())
    std::printf("# %s n=%d first error: %s\n", name.c_str(), threads, firstError.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string workloads = "auth,create", counts = "1,8,32", migrations = "migrations";
  int dur = 8;
  // Flags are read in pairs. An unknown flag is skipped together with its value, and a trailing
  // flag with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "-w")
      workloads = value;
    else if (flag == "-n")
      counts = value;
    else if (flag == "-dur")
      dur = std::stoi(value);
    else if (flag == "-migrations")
      migrations = value;
  }

  bench::BenchNode node("db-bench", migrations);
  auto ctx = Context::background();
  Fixture f(DB::create(node.address(), store::dqlite::kDatabaseName));
  Time at = now();
  // Seeds the admin whose id owns the bench rows, a session under sessionKey valid for seven days
  // for the token mixes, and the ten VMs authMix expects.
  store::UserEntity admin{.ID = f.userID,
                          .Login = "admin",
                          .PasswordHash = "$2a$10$" + std::string(53, 'x'),
                          .Role = "admin",
                          .CreatedAt = at};
  if (auto st = f.users.Save(ctx, admin); !st) die("seed user", st.error());
  store::SessionEntity session{
      .Token = f.sessionKey, .UserID = f.userID, .CreatedAt = at, .ExpiresAt = at + hours(24 * 7)};
  if (auto st = f.sessions.Save(ctx, session); !st) die("seed session", st.error());
  for (int i = 0; i < 10; ++i) {
    if (auto st = saveVM(ctx, f, uuid4(), "seed-" + std::to_string(i), at); !st) die("seed vm", st.error());
  }
  std::printf("# node %s dur=%ds\n", f.db->address().c_str(), dur);

  for (const auto& w : bench::splitList(workloads)) {
    // The claim workloads ignore -n and run once on one thread. "history" means 100,000 DONE tasks
    // behind 3,000 ready ones; "backlog" means 10,000 ready tasks with no history. A claimonly
    // prefix measures the claim alone.
    if (w.ends_with("-history") || w.ends_with("-backlog")) {
      bool history = w.ends_with("-history");
      runClaims(f, history ? "history" : "backlog", history ? 100'000 : 0, history ? 3'000 : 10'000,
                seconds(dur), w.starts_with("claimonly"));
      continue;
    }
    Mix mix = w == "auth"           ? authMix
              : w == "create"       ? createMix
              : w == "create-stmts" ? createStatementsMix
              : w == "read1"        ? read1Mix
              : w == "token"        ? tokenMix
              : w == "write1"       ? write1Mix
                                    : nullptr;
    // An unknown name ends the program with status 2, after any workloads listed before it have
    // printed.
    if (!mix) {
      std::cerr << "unknown workload " << w << "\n";
      return 2;
    }
    // Each thread count is a separate run on the same database, so rows written by one run remain
    // for the next.
    for (const auto& n : bench::splitList(counts)) run(f, w, mix, std::stoi(n), seconds(dur));
  }
  f.db->close();
  return 0;
}
