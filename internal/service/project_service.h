#pragma once

#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/domain/attachment.h"
#include "internal/domain/disk.h"
#include "internal/domain/event.h"
#include "internal/domain/vm.h"
#include "internal/store/project_repo.h"

namespace zarn::service {

// Names whose each record of a list is, for a caller who asks (an administrator's lists hold
// every project's rows). Records are named by the rows they were read from; a row gone since,
// or one without a project, gets none.
class ProjectService {
 public:
  explicit ProjectService(const store::ProjectRepo& repo) : repo_(repo) {}

  Status AddProjects(const Context& ctx, std::vector<domain::VM>& vms) const;
  Status AddProjects(const Context& ctx, std::vector<domain::Disk>& disks) const;
  Status AddProjects(const Context& ctx, std::vector<domain::Attachment>& attachments) const;
  Status AddProjects(const Context& ctx, std::vector<domain::Event>& events) const;

 private:
  template <typename Record, typename IDOf>
  Status addProjects(const Context& ctx, store::ProjectTable table, std::vector<Record>& records,
                     IDOf idOf) const;

  const store::ProjectRepo& repo_;
};

}  // namespace zarn::service
