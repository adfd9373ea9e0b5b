// The background half of a storage pool's life: a new pool is handed to the block-storage agent,
// and a deleted one is removed with its volumes once the agent has let go of it.
#include "internal/domain/vocabulary.h"
#include "internal/log/logger.h"
#include "internal/tasks/handler_steps.h"

namespace zarn::tasks {

namespace {

using Pool = store::StoragePoolEntity;

// The agent builds pools in "PROCESSING"; the next report tells how it went. The move is written
// only while the pool is still "CREATED": a deletion asked for since the pool was read stays.
Status handOver(const Deps& deps, const Context& ctx, Pool& pool) {
  if (pool.Phase != domain::PhaseCreated) return {};
  pool.Phase = domain::PhaseProcessing;
  pool.UpdatedAt = now();
  auto moved = deps.StoragePools.UpdateInPhase(ctx, pool, domain::PhaseCreated);
  if (!moved) return fail(moved.error());
  return {};
}

Status finishDeletion(const Deps& deps, const Context& ctx, Pool& pool) {
  auto letGo = agentLetGo(ctx, deps.StoragePools, pool);
  if (!letGo) return fail(letGo.error());
  if (!*letGo) return waitFor("the block-storage agent to let go of pool " + pool.Name);

  auto volumes = deps.PhysicalVolumes.FindLogicalByPoolID(ctx, pool.ID);
  if (!volumes) return fail(volumes.error());
  // The agent's copies of the volumes go when it stops reporting them.
  for (const auto& volume : *volumes) {
    if (auto st = deps.PhysicalVolumes.DeleteByID(ctx, volume.ID); !st) return st;
  }
  log::defaultLogger().info("deleting logical pool", {{"id", pool.ID}, {"name", pool.Name}});
  return deps.StoragePools.DeleteByID(ctx, pool.ID);
}

}  // namespace

void registerStoragePoolHandlers(HandlerTable& table, const Deps& deps) {
  on<Pool>(table, "StoragePool", "CREATED", step(deps, handOver));
  on<Pool>(table, "StoragePool", "DELETING", step(deps, finishDeletion));
  // The agent moves pools on from these; their tasks only finish.
  for (std::string_view phase : {"PROCESSING", "EXTENDING", "REDUCING", "DONE"}) {
    on<Pool>(table, "StoragePool", phase, [](const Context&, Pool&) -> Status { return {}; });
  }
}

}  // namespace zarn::tasks
