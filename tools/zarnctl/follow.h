#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"

namespace zarn::zarnctl {

// How long --wait follows a resource before giving up.
struct WaitOptions {
  bool wait = false;
  int timeoutSeconds = 300;
};

// Reads the record at `path` until its phase is "DONE"; its last body. A phase of "FAILED" or
// the timeout ends the wait with an error naming `label` and the phase it was left in.
Result<std::string> followUntilDone(const API& api, const std::string& path, const std::string& label,
                                    const WaitOptions& options);

// What a record still waits for, in words ("" for nothing known), looked up now and then while
// it is followed and told with its phase and with the timeout.
using WaitReason = std::function<std::string()>;

// Reads the record at `path` until the server answers 404.
Status followUntilGone(const API& api, const std::string& path, const std::string& label,
                       const WaitOptions& options, WaitReason reason = {});

}  // namespace zarn::zarnctl
