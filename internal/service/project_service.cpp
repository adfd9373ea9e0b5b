/*
 * Names the project of each record in a list with one lookup for the whole list. addProjects
 * gathers every record's row id, asks the repository which project holds each of those rows in the
 * given table, and writes the project onto each record whose id came back. The public overloads
 * only pick the table and the way an id is read. A failed lookup returns its error before any
 * record is touched.
 */
#include "internal/service/project_service.h"

#include <string>
#include <unordered_map>

namespace zarn::service {

namespace {

// Takes its parameter as auto, so it is a template: statusID<domain::VM> names one instantiation
// that can be passed on as a plain function.
const std::string& statusID(const auto& record) { return record.Status.ID; }
const std::string& eventID(const domain::Event& event) { return event.ID; }

}  // namespace

template <typename Record, typename IDOf>
Status ProjectService::addProjects(const Context& ctx, store::ProjectTable table,
                                   std::vector<Record>& records, IDOf idOf) const {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const auto& record : records) ids.push_back(idOf(record));
  auto found = repo_.FindProjectsOfRows(ctx, table, ids);
  if (!found) return fail(found.error());
  std::unordered_map<std::string, domain::Project> byRow;
  for (auto& row : *found) byRow[row.RowID] = domain::Project{row.ProjectID, row.OwnerLogin};
  for (auto& record : records) {
    // A record whose row did not come back is left as it is.
    if (auto it = byRow.find(idOf(record)); it != byRow.end()) record.Project = it->second;
  }
  return {};
}

Status ProjectService::AddProjects(const Context& ctx, std::vector<domain::VM>& vms) const {
  return addProjects(ctx, store::ProjectTable::VMs, vms, statusID<domain::VM>);
}
Status ProjectService::AddProjects(const Context& ctx, std::vector<domain::Disk>& disks) const {
  return addProjects(ctx, store::ProjectTable::Disks, disks, statusID<domain::Disk>);
}
Status ProjectService::AddProjects(const Context& ctx, std::vector<domain::Attachment>& attachments) const {
  return addProjects(ctx, store::ProjectTable::Attachments, attachments, statusID<domain::Attachment>);
}
Status ProjectService::AddProjects(const Context& ctx, std::vector<domain::Event>& events) const {
  return addProjects(ctx, store::ProjectTable::Events, events, eventID);
}

}  // namespace zarn::service
