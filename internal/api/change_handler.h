#pragma once

#include <chrono>
#include <cstddef>

#include "internal/api/change_feed.h"
#include "internal/api/change_stream.h"
#include "internal/api/router.h"
#include "internal/metrics/change_metrics.h"

namespace zarn::api {

struct ChangeStreamOptions {
  std::size_t perUser = 8;   // past it: 429
  std::size_t total = 2000;  // past it: 503
  std::chrono::milliseconds heartbeat{15000};
  metrics::ChangeMetrics* metrics = nullptr;
};

// GET /api/v1/changes (bearer): the change feed as Server-Sent Events, from a point the client
// names (Last-Event-ID, else ?since=N) or from now, of the kinds it names (?kinds=vm,disk) or
// all; a user sees its project's changes and those of no project, an administrator all.
class ChangeHandler : public Mounter {
 public:
  ChangeHandler(ChangeFeed& feed, ChangeStreamOptions options)
      : feed_(feed), options_(options), slots_(options.perUser, options.total) {}
  void Mount(Router& router) override;

 private:
  void follow(Request& req, Response& res);

  ChangeFeed& feed_;
  const ChangeStreamOptions options_;
  StreamSlots slots_;
};

}  // namespace zarn::api
