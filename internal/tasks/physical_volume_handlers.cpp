// A volume asked to leave its pool is removed once the block-storage agent has let go of it.
#include "internal/tasks/handler_steps.h"

namespace zarn::tasks {

namespace {

using Volume = store::PhysicalVolumeEntity;

Status finishRemoval(const Deps& deps, const Context& ctx, Volume& volume) {
  auto letGo = agentLetGo(ctx, deps.PhysicalVolumes, volume);
  if (!letGo) return fail(letGo.error());
  if (!*letGo) return waitFor("the block-storage agent to let go of device " + volume.StableID);
  return deps.PhysicalVolumes.DeleteByID(ctx, volume.ID);
}

}  // namespace

void registerPhysicalVolumeHandlers(HandlerTable& table, const Deps& deps) {
  on<Volume>(table, "PhysicalVolume", "REMOVING", step(deps, finishRemoval));
  // Only the agent moves volumes on from these; their tasks only finish.
  for (std::string_view phase : {"CREATED", "DONE"}) {
    on<Volume>(table, "PhysicalVolume", phase, [](const Context&, Volume&) -> Status { return {}; });
  }
}

}  // namespace zarn::tasks
