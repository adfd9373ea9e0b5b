#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/host_port.h"

namespace zarn::storm {

// A storm of users creating and deleting what the API offers, from several client threads at
// once, that keeps the books on what the server acknowledged. Each client registers a user of
// its own and then, request by request, picks at random among what that user may do next:
// create or delete a VM, a pool (from free devices), a disk in a ready pool of its own, an
// attachment of its own disk to its own VM. It never deletes what another of its requests still
// might name, so every deletion it asks for can finish. Creators, users of their own too, only
// create VMs, one after another: together they keep the server's writers committing in groups.
struct Options {
  HostPort server;
  int clients = 4;
  int creators = 0;
  int requestsPerClient = 20;  // answered requests; refused connections are tried again
  std::string prefix = "s";    // begins every user's and resource's name: one storm, one prefix
  uint64_t seed = 1;
  std::chrono::milliseconds requestTimeout{15000};
  std::chrono::milliseconds limit{std::chrono::minutes(3)};  // a storm ends then, whatever is left

  // Answered requests the whole storm asks for.
  int64_t requests() const { return int64_t(clients + creators) * requestsPerClient; }
};

// What became of the requests, counted over every client.
struct Figures {
  int64_t answered = 0;      // got an answer, whatever it said
  int64_t acknowledged = 0;  // answered 2xx: the books hold it
  int64_t refused = 0;       // answered 4xx: nothing happened
  int64_t inDoubt = 0;       // answered 5xx or not at all: may or may not have happened
  int64_t unreachable = 0;   // no connection: never sent
  int64_t cut = 0;           // an answer that ended half-way or did not parse
};

enum class Kind { VM, Pool, Disk, Attachment };
std::string_view routeOf(Kind kind);

// A resource the server acknowledged creating, as its user's client keeps it.
struct Resource {
  Kind kind;
  std::string id;
  std::string parent;         // a disk's pool, an attachment's VM
  std::string disk;           // an attachment's disk
  bool pinned = false;        // a request naming it went unanswered: it is never deleted
  bool deletionSent = false;  // a deletion was sent, answered or not
  bool deletionAcknowledged = false;
};

// One client's user and the books on what it created.
struct Account {
  std::string login;
  std::string token;  // empty until registration was acknowledged
  std::vector<Resource> resources;
};

class Storm {
 public:
  explicit Storm(Options options);
  ~Storm();
  Storm(const Storm&) = delete;
  Storm& operator=(const Storm&) = delete;

  // Starts the clients on threads of their own; `join` waits for them.
  void start();
  void join();

  // Answered requests so far; tests pick the moment of a crash by it.
  int64_t answered() const;
  Figures figures() const;
  // The books; read only after `join`.
  const std::vector<Account>& accounts() const { return accounts_; }
  const Options& options() const { return options_; }

 private:
  class Client;
  void record(const Figures& delta);

  Options options_;
  std::vector<Account> accounts_;
  std::vector<std::thread> threads_;
  mutable std::mutex mu_;
  Figures figures_;
};

}  // namespace zarn::storm
