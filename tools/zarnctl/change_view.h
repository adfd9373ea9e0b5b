#pragma once

#include <string>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"
#include "tools/zarnctl/changes.h"
#include "tools/zarnctl/names.h"

namespace zarn::ctl {

// Changes as `zarnctl events --follow` prints them, one line each. For people: the time, the
// kind, the record's name and its phase ("deleted" once it is gone), a journal entry as
// `zarnctl events` shows it (time, kind, summary, details). For scripts (-o json): the change as
// one JSON object, {"id":…,"kind":…} and the members of the stream's data.
class ChangeView {
 public:
  ChangeView(const Api& api, bool json) : api_(api), json_(json) {}

  Result<std::string> line(const Change& change);

 private:
  // The names an attachment's line shows, looked up once where the stream has not told them.
  void learnAttachmentNames(const std::string& vmID, const std::string& diskID);

  const Api& api_;
  const bool json_;
  Names names_;  // of the VMs and disks seen so far
};

// The line of a record of `kind` named `name` in `phase` at `time`, or of a journal entry (kind,
// summary, details), columns apart so that lines of a kind line up.
std::string changeLine(std::string_view time, std::string_view kind, std::string_view name,
                       std::string_view last);

}  // namespace zarn::ctl
