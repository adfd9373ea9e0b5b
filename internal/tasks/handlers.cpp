// The handler families. None of them has handlers yet, so every task ends as "DONE" after the
// dispatcher's "no handler for key, skipping" line; each family moves to a file of its own as
// its handlers are written.
#include "internal/tasks/dispatcher.h"

namespace zarn::tasks {

void registerDiskHandlers(HandlerTable&, const Deps&) {}
void registerAttachmentHandlers(HandlerTable&, const Deps&) {}

}  // namespace zarn::tasks
