#pragma once

#include <string>

#include "tools/zarnctl/api.h"
#include "tools/zarnctl/session.h"

namespace zarn::ctl {

// A list whose records can name their owners (VMs, disks, attachments, the journal).
template <typename Answer>
concept OwnedRecords = requires(const Answer& answer) {
  answer.front().Project;
};

// The path to read a list of owned records by: an administrator's list holds every project's
// rows, so its table asks for whose each one is; anyone else's, and the API's answer that -o json
// prints, is read as it is.
std::string ownedListPath(const Api& api, const GlobalOptions& options, const std::string& path);

}  // namespace zarn::ctl
