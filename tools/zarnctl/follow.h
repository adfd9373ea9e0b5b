#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"

namespace zarn::ctl {

// How long --wait follows a resource before giving up.
struct WaitOptions {
  bool wait = false;
  int timeoutSeconds = 300;
};

// A record being followed: where it is read, what messages call it ("vm web-1") and how the
// change stream names it.
struct FollowedRecord {
  std::string path;
  std::string label;
  std::string changeKind;  // "vm", "disk", "storage-pool", "attachment"
  std::string id;
};

// Reads the record until its phase is "DONE"; its last body. A phase of "FAILED" or the timeout
// ends the wait with an error naming the record and the phase it was left in. The record is
// read again whenever the change stream tells of a change of it; while the server refuses the
// stream, every 250 ms.
Result<std::string> followUntilDone(const Api& api, const FollowedRecord& record, const WaitOptions& options);

// What a record still waits for, in words ("" for nothing known), looked up now and then while
// it is followed and told with its phase and with the timeout.
using WaitReason = std::function<std::string()>;

// Reads the record, as followUntilDone does, until the server answers 404.
Status followUntilGone(const Api& api, const FollowedRecord& record, const WaitOptions& options,
                       WaitReason reason = {});

}  // namespace zarn::ctl
