// Connection pressure on a running zarn (see connection_pressure.sh): idle connections and
// connections trickling their headers, while a probing client measures how long it waits for an
// answer; the process's descriptors and resident memory before, during and after.
//
//   connection_pressure PID PORT [idle=2000] [trickling=200] [trickle interval ms=500] [probes=20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/testsupport/connection_crowd.h"
#include "internal/testsupport/http_client.h"

namespace {

using namespace zarn::testsupport;
using Clock = std::chrono::steady_clock;

// The process to watch and the port to load come from the first two arguments. The later arguments
// override these defaults by position, so a later one can't be given without those before it.
struct Settings {
  pid_t pid;
  std::uint16_t port;
  std::size_t idle = 2000, trickling = 200;
  std::chrono::milliseconds interval{500};
  int probes = 20;
};

// Milliseconds to serve each probe, in order; a probe left unanswered counts as -1.
struct Probes {
  std::vector<double> ms;
  // Drops the -1 of unanswered probes before sorting, so p50 and max cover answered probes only,
  // while the count after the slash still includes every probe. p50 takes the upper middle: four
  // answers give index 2.
  std::string summary() const {
    std::vector<double> answered;
    for (double m : ms) {
      if (m >= 0) answered.push_back(m);
    }
    std::sort(answered.begin(), answered.end());
    char out[128];
    // With no answer at all it reports only served=0, since there is no time to pick and no total
    // is printed.
    if (answered.empty()) return "served=0";
    std::snprintf(out, sizeof out, "served=%zu/%zu p50_ms=%.2f max_ms=%.2f", answered.size(), ms.size(),
                  answered[answered.size() / 2], answered.back());
    return out;
  }
};

double probeOnce(std::uint16_t port, const std::string& request) {
  // An empty result from timeToServe becomes -1. Otherwise its count is divided by 1000 into the
  // milliseconds Probes keeps.
  const auto took = timeToServe(port, request);
  return took ? double(took->count()) / 1000 : -1;
}

// `n` probes alternating between an answer on the I/O thread and one on the worker pool, with
// `between` run after each.
template <typename Between>
Probes probe(const Settings& s, int n, Between between) {
  // Even probes ask /healthz and odd ones /api/v1/auth/me, neither with credentials, so 20 probes
  // give 10 of each.
  const std::string requests[] = {httpRequest("GET", "/healthz"), httpRequest("GET", "/api/v1/auth/me")};
  Probes p;
  for (int i = 0; i < n; ++i) {
    p.ms.push_back(probeOnce(s.port, requests[i % 2]));
    // Runs after every probe, the last one included. Under pressure this keeps the trickling crowd
    // sending while probes go on.
    between();
  }
  return p;
}

void printState(const char* moment, const Settings& s) {
  std::printf("RESULT workload=connection_pressure moment=%s fds=%ld rss_mib=%.1f\n", moment,
              openFiles(s.pid), double(residentKiB(s.pid)) / 1024);
  std::fflush(stdout);
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PID PORT [idle] [trickling] [interval ms] [probes]\n", argv[0]);
    return 2;
  }
  Settings s{pid_t(std::atoi(argv[1])), std::uint16_t(std::atoi(argv[2]))};
  if (argc > 3) s.idle = std::strtoul(argv[3], nullptr, 10);
  if (argc > 4) s.trickling = std::strtoul(argv[4], nullptr, 10);
  if (argc > 5) s.interval = std::chrono::milliseconds(std::atoi(argv[5]));
  if (argc > 6) s.probes = std::atoi(argv[6]);
  // Each crowd connection holds a descriptor in this process too, and 100 more are kept free for
  // the probes and this program's own files.
  if (raiseOpenFileLimit() < s.idle + s.trickling + 100) {
    std::fprintf(stderr, "the hard limit of open files is too low for %zu connections\n",
                 s.idle + s.trickling);
    return 1;
  }
  const auto nothing = [] {};
  // The baseline: probe times and the settled descriptor count before any crowd connects. The
  // final wait for release compares against this count.
  const Probes idleProbes = probe(s, s.probes, nothing);
  const long idleFiles = settledOpenFiles(s.pid);
  printState("idle", s);

  const auto opened = Clock::now();
  auto idle = std::make_unique<ConnectionCrowd>(s.port, s.idle);
  auto trickling = std::make_unique<ConnectionCrowd>(s.port, s.trickling);
  auto lastByte = Clock::now();
  // The waits below call this every 10 ms, and it is also called after each probe. It still sends
  // at most one trickle per interval, e.g. 500 ms apart.
  const auto trickle = [&] {
    if (Clock::now() - lastByte < s.interval) return;
    trickling->trickle();
    lastByte = Clock::now();
  };
  // Counts only connections that actually connected, so the waits below expect exactly these.
  const long crowd = long(idle->connected() + trickling->connected());
  // Waits, for at most 30 s, until the server holds a descriptor beyond its baseline for every
  // crowd connection, meaning it has accepted them all.
  while (openFiles(s.pid) < idleFiles + crowd && secondsSince(opened) < 30) {
    trickle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("RESULT workload=connection_pressure connected=%ld accepted_after_s=%.2f\n", crowd,
              secondsSince(opened));
  printState("during", s);
  const Probes loadedProbes = probe(s, s.probes, trickle);
  // Connections the server closed while the probes ran, reported beside the loaded probes.
  const std::size_t cutEarly = idle->closedByServer() + trickling->closedByServer();
  std::printf("RESULT workload=connection_pressure probe=idle %s\n", idleProbes.summary().c_str());
  std::printf("RESULT workload=connection_pressure probe=under_pressure %s crowd_closed_meanwhile=%zu\n",
              loadedProbes.summary().c_str(), cutEarly);

  // Waits up to 60 s from opening for the server to close every crowd connection on its own. The
  // crowd keeps trickling meanwhile.
  while (idle->closedByServer() + trickling->closedByServer() < std::size_t(crowd) &&
         secondsSince(opened) < 60) {
    trickle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("RESULT workload=connection_pressure closed_by_server=%zu last_close_after_s=%.2f\n",
              idle->closedByServer() + trickling->closedByServer(), secondsSince(opened));
  // Closing the client side releases whatever the server still held. The loop below then waits up
  // to 30 s for the server's count to fall back to the baseline.
  idle.reset();
  trickling.reset();
  const auto released = Clock::now();
  while (openFiles(s.pid) > idleFiles && secondsSince(released) < 30) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  printState("after", s);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  printState("5s_after", s);
  return 0;
}
