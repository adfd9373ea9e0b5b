/*
 * Reads, for a list of row ids in one project-bearing table, each row's project and the login of
 * that project's owning user. tableName maps the enum to a table, projectsOfRows builds a query
 * for a given number of ids, and FindProjectsOfRows runs it through readByIDs, which supplies that
 * count and the bound ids.
 */
#include "internal/store/project_repo.h"

#include <string_view>

#include "internal/store/query.h"
#include "internal/store/statement.h"
#include "internal/store/table.h"

namespace zarn::store {

namespace {

// Every enumerator has a case; the return after the switch serves only a value outside them.
std::string_view tableName(ProjectTable table) {
  switch (table) {
    case ProjectTable::VMs:
      return "vm";
    case ProjectTable::Disks:
      return "disk";
    case ProjectTable::Attachments:
      return "attachment";
    case ProjectTable::Events:
      return "event";
  }
  return "vm";
}

// The rows' projects and their owners' logins, for `count` ids bound in order.
std::string projectsOfRows(ProjectTable table, size_t count) {
  // LEFT JOIN keeps rows whose project has no user, with COALESCE turning the missing login into
  // ""; rows with a null or empty project_id are skipped.
  return "SELECT r.id, r.project_id, COALESCE(u.login, '') FROM " + std::string(tableName(table)) +
         " r LEFT JOIN app_user u ON u.id = r.project_id WHERE r.project_id IS NOT NULL AND r.project_id <> "
         "'' AND " +
         inList("r.id", count);
}

Result<RowProject> scanRowProject(const dqlite::Row& row) {
  RowProject project;
  if (auto st = row.scan(project.RowID, project.ProjectID, project.OwnerLogin); !st) return fail(st.error());
  return project;
}

}  // namespace

ProjectRepo::ProjectRepo(std::shared_ptr<dqlite::DB> db) : db_(std::move(db)) {}

Result<std::vector<RowProject>> ProjectRepo::FindProjectsOfRows(const Context& ctx, ProjectTable table,
                                                                const std::vector<std::string>& ids) const {
  // The statement is rebuilt for each count readByIDs passes, so its placeholders match the params
  // given with it.
  return readByIDs(ids, [&](size_t count, const dqlite::Params& params) {
    return queryAll(*db_, ctx, projectsOfRows(table, count), params, scanRowProject);
  });
}

}  // namespace zarn::store
