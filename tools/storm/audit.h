#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "tools/storm/api.h"
#include "tools/storm/storm.h"

namespace zarn::storm {

// Checks, through the API alone, what storms left behind: the books of their clients against
// what the server now shows.
class Audit {
 public:
  // Without the service token the agents' own lists are left unchecked.
  Audit(API api, std::string serviceToken) : api_(std::move(api)), serviceToken_(std::move(serviceToken)) {}

  // Takes over a storm's books (after its `join`).
  void add(const std::vector<Account>& accounts);

  // Every acknowledged user still has its session, and every acknowledged creation whose
  // deletion was never sent is there.
  Status kept() const;
  // One look: everything the users and the agents have is "DONE", and every acknowledged
  // deletion is gone. Right after a storm this holds only once the work has caught up.
  Status settled() const;
  // Deletes everything the users have, attachments first, then VMs and disks, then pools, and
  // checks that the agents are left with nothing and every device is free again.
  Status tearDown(std::chrono::milliseconds limit) const;

  int64_t resources() const;  // acknowledged creations in the books

 private:
  Result<std::string> list(const std::string& path, const Credential& as) const;
  Status allDone(const std::string& path, const Credential& as) const;
  Status gone(const Resource& resource, const Account& owner) const;
  Status deleteListed(const std::string& route, const Credential& as) const;
  Status nothingLeft() const;

  API api_;
  std::string serviceToken_;
  std::vector<Account> accounts_;
};

// Runs `check` until it passes or `limit` is over; the last failure otherwise.
Status eventually(const std::function<Status()>& check, std::chrono::milliseconds limit);

}  // namespace zarn::storm
