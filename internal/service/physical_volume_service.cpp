/*
 * Lists a pool's physical volumes and folds the agent's volume reports into stored rows. Listings
 * read logical rows from the repository and convert them with physicalVolumeEntityToModel. A sync
 * hands the report to the shared syncOwnedRows routine together with kVolumeReports.
 * kVolumeReports names the task resource and the removing phase, and supplies the two functions
 * that copy a report onto an owned row and onto a logical row.
 */
#include "internal/service/physical_volume_service.h"

#include "internal/domain/vocabulary.h"
#include "internal/service/agent_reports.h"
#include "internal/service/conversions.h"

namespace zarn::service {

namespace {

void reportToOwned(store::PhysicalVolumeEntity& owned, const domain::PhysicalVolume& report) {
  // The owned row takes the agent's whole view: pool, stable id, display name, size, phase and
  // error.
  owned.PoolID = report.Spec.PoolID;
  owned.StableID = report.Spec.StableID;
  owned.DisplayName = report.Spec.DisplayName;
  owned.SizeBytes = report.Status.SizeBytes;
  owned.Phase = report.Status.Phase;
  owned.ErrorMessage = report.Status.ErrorMessage;
}

void reportToLogical(store::PhysicalVolumeEntity& logical, const domain::PhysicalVolume& report) {
  // The logical row takes only size and error; its pool, identity and phase are left as they are.
  logical.SizeBytes = report.Status.SizeBytes;
  logical.ErrorMessage = report.Status.ErrorMessage;
}

// The fold's settings for volumes, passed to syncOwnedRows with every report.
const ReportFold<store::PhysicalVolumeEntity, domain::PhysicalVolume> kVolumeReports{
    domain::TaskResourcePhysicalVolume, domain::PhaseRemoving, reportToOwned, reportToLogical};

}  // namespace

Result<std::vector<domain::PhysicalVolume>> PhysicalVolumeService::ListByPool(const Context& ctx,
                                                                              std::string_view poolID) const {
  auto rows = pvRepo_.FindLogicalByPoolID(ctx, poolID);
  if (!rows) return fail(rows.error());
  return convertAll(*rows, physicalVolumeEntityToModel);
}

Result<Page<domain::PhysicalVolume>> PhysicalVolumeService::ListPageByPool(const Context& ctx,
                                                                           std::string_view poolID,
                                                                           const PageRequest& request) const {
  auto rows = pvRepo_.FindPageLogicalByPoolID(ctx, poolID, request);
  if (!rows) return fail(rows.error());
  return convertPage(std::move(*rows), physicalVolumeEntityToModel);
}

Result<std::vector<domain::PhysicalVolume>> PhysicalVolumeService::GetAllForSync(const Context& ctx) const {
  auto rows = pvRepo_.ListForAgent(ctx);
  if (!rows) return fail(rows.error());
  return convertAll(*rows, physicalVolumeEntityToModel);
}

Status PhysicalVolumeService::SyncOwnedPVs(const Context& ctx,
                                           const std::vector<domain::PhysicalVolume>& reported) const {
  // reports_ holds the database and task repository that syncOwnedRows uses for its writes.
  return syncOwnedRows(ctx, pvRepo_, reports_, kVolumeReports, reported);
}

}  // namespace zarn::service
