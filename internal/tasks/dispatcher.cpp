/*
 * Turns a claimed task into one handler call. It reads the row the task names through the
 * repository whose row type lists the task's resource, then looks up the handler keyed by the task
 * resource and the row's phase. Dispatch sorts the outcomes: a stop returns the context's error, a
 * vanished row returns ErrRowGone, and a handler's ErrMustBeRepeated passes through; other
 * failures are logged, counted and end the task. NewDispatcher fills the table once, from each
 * family's register function.
 */
#include "internal/tasks/dispatcher.h"

#include "internal/log/logger.h"

namespace zarn::tasks {

const Error ErrMustBeRepeated("must be repeated");
const Error ErrRowGone("row is gone");

tl::unexpected<Error> waitFor(std::string what) {
  return fail(Error::withCause(std::move(what), ErrMustBeRepeated));
}

namespace {

template <typename Entity>
Result<ResolvedRow> found(Result<Entity> row) {
  if (!row) return fail(row.error());
  // The phase must be copied before the entity is moved into the variant on the next line.
  std::string phase = row->Phase;
  return ResolvedRow{std::move(*row), std::move(phase)};
}

// The row read by the repository of the row type whose resources include the task's.
template <typename... Entities>
Result<ResolvedRow> readRow(std::type_identity<std::variant<Entities...>>, const Deps& deps,
                            const Context& ctx, const store::TaskEntity& task) {
  // This stays the answer only when no row type lists the resource, e.g. "Volcano".
  Result<ResolvedRow> row = fail("unknown resource: " + task.Resource);
  // The || fold stops at the first row type that lists the resource, so at most one repository is
  // read.
  auto readAs = [&]<typename Entity>(std::type_identity<Entity>) {
    if (!isResourceOf<Entity>(task.Resource)) return false;
    row = found(RowSource<Entity>::repo(deps).FindByID(ctx, task.ResourceID));
    return true;
  };
  (readAs(std::type_identity<Entities>{}) || ...);
  return row;
}

template <typename... Entities>
bool isTaskResource(std::type_identity<std::variant<Entities...>>, std::string_view resource) {
  return (isResourceOf<Entities>(resource) || ...);
}

}  // namespace

std::string_view resourceLabel(std::string_view resource) {
  // "VM" is listed by a row type and stays as it is; "Volcano" becomes "other".
  return isTaskResource(std::type_identity<ResourceRow>{}, resource) ? resource : "other";
}

void Dispatcher::countFailure(const store::TaskEntity& task) const {
  if (metrics_) metrics_->failed(resourceLabel(task.Resource));
}

Result<ResolvedRow> Dispatcher::resolve(const Context& ctx, const store::TaskEntity& task) const {
  return readRow(std::type_identity<ResourceRow>{}, deps_, ctx, task);
}

Status Dispatcher::Dispatch(const Context& ctx, const store::TaskEntity& task) const {
  const auto& log = log::defaultLogger();
  auto resolved = resolve(ctx, task);
  // Cut short by the stop: the task stays claimed and runs again once stale, after the next start.
  if (!resolved && ctx.done()) return fail(*ctx.err());
  // This is reached only after the stop check, so a read cut off by cancellation is neither logged
  // nor counted.
  if (!resolved) {
    // A row that is gone is the normal end of a deletion, whose later tasks outlive the row.
    const bool gone = is(resolved.error(), ErrorKind::NotFound);
    if (!gone) countFailure(task);
    const auto write = gone ? &log::Logger::info : &log::Logger::error;
    (log.*write)("task resolve failed",
                 {{"id", task.ID}, {"resource", task.Resource}, {"err", resolved.error()}});
    if (gone) return fail(ErrRowGone);
    return {};
  }
  auto handler = handlers_.find(Key{task.Resource, resolved->phase});
  if (handler == handlers_.end()) {
    log.info("no handler for key, skipping", {{"resource", task.Resource}, {"phase", resolved->phase}});
    return {};
  }
  auto st = handler->second(ctx, resolved->row);
  if (st) return {};
  // A waitFor error also matches here. It returns unlogged and uncounted, so the task stays
  // claimed.
  if (is(st.error(), ErrMustBeRepeated)) return st;
  // This is checked after the repeat test: a handler cut off by the stop is no failure.
  if (ctx.done()) return fail(*ctx.err());
  countFailure(task);
  log.error("handler failed",
            {{"id", task.ID}, {"resource", task.Resource}, {"phase", resolved->phase}, {"err", st.error()}});
  return {};
}

Dispatcher NewDispatcher(Deps deps, metrics::TaskMetrics* metrics) {
  HandlerTable table;
  registerDiskHandlers(table, deps);
  registerVMHandlers(table, deps);
  registerAttachmentHandlers(table, deps);
  registerStoragePoolHandlers(table, deps);
  registerPhysicalVolumeHandlers(table, deps);
  return Dispatcher(deps, std::move(table), metrics);
}

}  // namespace zarn::tasks
