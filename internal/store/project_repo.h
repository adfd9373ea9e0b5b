#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/store/dqlite/db.h"

namespace zarn::store {

// The tables whose rows belong to a project: users' VMs, disks and attachments, and the journal.
enum class ProjectTable { VMs, Disks, Attachments, Events };

// Whose a row is: its project and the login of the user who owns that project (a user's project
// is the user itself).
struct RowProject {
  std::string RowID;
  std::string ProjectID;
  std::string OwnerLogin;  // empty when no user of that id exists

  bool operator==(const RowProject&) const = default;
};

class ProjectRepo {
 public:
  explicit ProjectRepo(std::shared_ptr<dqlite::DB> db);

  // The project of each row of those ids that exists and has one (agents' twins and the
  // journal's entries of agents have none), in no particular order.
  Result<std::vector<RowProject>> FindProjectsOfRows(const Context& ctx, ProjectTable table,
                                                     const std::vector<std::string>& ids) const;

 private:
  std::shared_ptr<dqlite::DB> db_;
};

}  // namespace zarn::store
