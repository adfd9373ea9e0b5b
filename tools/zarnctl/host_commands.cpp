// devices, events, resources: what the host has and what happened on it, and what happens.

#include <iostream>
#include <thread>

#include "internal/domain/block_device.h"
#include "internal/domain/capacity.h"
#include "internal/domain/event.h"
#include "tools/zarnctl/change_view.h"
#include "tools/zarnctl/changes.h"
#include "tools/zarnctl/commands.h"
#include "tools/zarnctl/output.h"

namespace zarn::ctl {
namespace {

// The `path` pointer is kept in the handler, so it must outlive the command; the callers pass
// string literals.
template <typename Answer>
void addShowCommand(Commands& commands, const char* name, const char* description, const char* path) {
  commands.on(commands.app.add_subcommand(name, description),
              [&session = commands.session, path] { return showRoute<Answer>(session, path); });
}

// HTTP 410 Gone is the refusal that means the changes after the requested sequence are no longer
// kept.
constexpr int kGone = 410;
constexpr auto kReconnectPause = std::chrono::seconds(1);

// Opens the stream again after the change `after`, once a second while the server is out of
// reach. When the changes after it are no longer kept, says so and follows from now; any other
// refusal ends the command.
Result<ChangeStream> reopen(const Api& api, const std::vector<std::string>& kinds, int64_t after,
                            const Error& why) {
  std::cerr << "zarnctl: the change stream broke off (" << why.message() << "), reconnecting\n";
  for (;;) {
    // The pause also comes before the first attempt, so a broken stream is retried at most once a
    // second.
    std::this_thread::sleep_for(kReconnectPause);
    httpclient::HttpResponse refusal;
    auto stream = ChangeStream::open(api, kinds, after, &refusal);
    if (stream) return stream;
    if (refusal.status == kGone) {
      std::cerr << "zarnctl: " << stream.error().message() << "\n";
      // Opened without `after`, the stream starts from now, and the changes missed in between are
      // not printed.
      return ChangeStream::open(api, kinds);
    }
    // A refusal still at status 0 means no HTTP answer came, so the loop tries again; any real
    // status ends the command.
    if (refusal.status != 0) return fail(stream.error());
  }
}

// Prints every change from now on as it comes, until interrupted.
Status followChanges(Session& session, const std::vector<std::string>& kinds) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto stream = ChangeStream::open(*api, kinds);
  if (!stream) return fail(stream.error());
  ChangeView view(*api, session.options().json());
  for (;;) {
    // The one-hour deadline only bounds each wait; an empty answer just loops again.
    auto change = stream->next(Clock::now() + std::chrono::hours(1));
    if (!change) {
      // lastSeq is read from the broken stream before the assignment replaces it, so following
      // resumes after the last change printed.
      stream = reopen(*api, kinds, stream->lastSeq(), change.error());
      if (!stream) return fail(stream.error());
      continue;
    }
    if (!*change) continue;
    if (auto line = view.line(**change)) {
      std::cout << *line << "\n" << std::flush;
    } else {
      // A change that cannot be rendered is reported, but following goes on.
      std::cerr << "zarnctl: " << line.error().message() << "\n";
    }
  }
}

struct EventsArgs {
  bool follow = false;
  std::vector<std::string> kinds;
};

void addEventsCommand(Commands& commands) {
  // The arguments are shared so the parsed values outlive this function and reach the handler that
  // runs later.
  auto args = std::make_shared<EventsArgs>();
  auto* events = commands.app.add_subcommand(
      "events", "Show the journal, newest first; with --follow, every change from now on as it comes");
  auto* follow = events->add_flag("-f,--follow", args->follow,
                                  "Print each change of a resource and each journal entry as it comes");
  events->add_option("--kind", args->kinds, "With --follow, only changes of this kind (repeatable)")
      ->check(CLI::IsMember(kChangeKinds))
      ->needs(follow);
  commands.on(events, [&session = commands.session, args] {
    if (args->follow) return followChanges(session, args->kinds);
    return showRoute<std::vector<domain::Event>>(session, "/api/v1/events");
  });
}

}  // namespace

void addHostCommands(Commands& commands) {
  addShowCommand<std::vector<domain::BlockDevice>>(
      commands, "devices", "List the host's block devices, from which pools are built",
      "/api/v1/block-device");
  addEventsCommand(commands);
  addShowCommand<domain::ResourceInfo>(commands, "resources",
                                       "Show the host's capacity and how much of it VMs were given",
                                       "/api/v1/resources");
}

}  // namespace zarn::ctl
