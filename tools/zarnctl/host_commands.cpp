// devices, events, resources: what the host has and what happened on it.

#include "internal/domain/block_device.h"
#include "internal/domain/capacity.h"
#include "internal/domain/event.h"
#include "tools/zarnctl/commands.h"
#include "tools/zarnctl/output.h"

namespace zarn::zarnctl {
namespace {

template <typename Answer>
void addShowCommand(Commands& commands, const char* name, const char* description, const char* path) {
  commands.on(commands.app.add_subcommand(name, description),
              [&session = commands.session, path] { return showRoute<Answer>(session, path); });
}

}  // namespace

void addHostCommands(Commands& commands) {
  addShowCommand<std::vector<domain::BlockDevice>>(
      commands, "devices", "List the host's block devices, from which pools are built",
      "/api/v1/block-device");
  addShowCommand<std::vector<domain::Event>>(commands, "events", "Show the journal, newest first",
                                             "/api/v1/events");
  addShowCommand<domain::ResourceInfo>(commands, "resources",
                                       "Show the host's capacity and how much of it VMs were given",
                                       "/api/v1/resources");
}

}  // namespace zarn::zarnctl
