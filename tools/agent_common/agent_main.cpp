/*
 * Wraps an agent in a process. It merges the common flags with the agent's own, parses them, and
 * builds the options, then the HTTP service client, then the agent. It runs the agent's poll steps
 * until a stop signal cancels the context. Each setup stage returns a Result whose first failure
 * travels up to agentMain, which logs it once and exits with code 2; a help request returns before
 * any validation.
 */
#include "tools/agent_common/agent_main.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "internal/core/context.h"
#include "internal/core/stop_signals.h"
#include "internal/log/logger.h"

namespace zarn::agent_common {
namespace {

constexpr int kUsageError = 2;

struct CommonOptions {
  std::string serverURL;
  std::string token;
  std::chrono::milliseconds pollInterval;
  std::chrono::milliseconds requestTimeout;
};

std::vector<FlagSpec> withCommonFlags(std::vector<FlagSpec> ownFlags) {
  std::vector<FlagSpec> specs{
      {"server", "http://127.0.0.1:8080", "zarn's base URL"},
      {"token", "", "service token (or set ZARN_SERVICE_TOKEN)"},
      {"poll-ms", "1000", "time between two poll rounds"},
      {"timeout-ms", "5000", "limit of one HTTP request"},
  };
  // Common flags come first and so lead the usage text.
  specs.insert(specs.end(), ownFlags.begin(), ownFlags.end());
  return specs;
}

std::string tokenOf(const Flags& flags) {
  // The flag wins over the environment; an empty --token= falls through to ZARN_SERVICE_TOKEN.
  if (!flags.text("token").empty()) return flags.text("token");
  const char* env = std::getenv("ZARN_SERVICE_TOKEN");
  return env ? env : "";
}

Result<CommonOptions> commonOptions(const Flags& flags) {
  const std::string token = tokenOf(flags);
  if (token.empty()) return fail("a service token is needed: --token or ZARN_SERVICE_TOKEN");
  // millis requires at least 1 by default, so --poll-ms=0 is refused.
  auto poll = flags.millis("poll-ms");
  if (!poll) return fail(poll.error());
  auto timeout = flags.millis("timeout-ms");
  if (!timeout) return fail(timeout.error());
  return CommonOptions{
      .serverURL = flags.text("server"), .token = token, .pollInterval = *poll, .requestTimeout = *timeout};
}

Result<ServiceClient> serviceClient(const CommonOptions& options) {
  auto server = http_client::parseServerURL(options.serverURL);
  if (!server) return fail(server.error());
  // Every request carries the token in the X-Service-Token header and is limited by --timeout-ms.
  return ServiceClient(
      http_client::HTTPClient(*server, {{"X-Service-Token", options.token}}, options.requestTimeout));
}

// Reads the flags and builds the agent; the caller reports what went wrong.
struct Setup {
  CommonOptions options;
  std::unique_ptr<Agent> agent;
};

Result<Setup> setUp(const Flags& flags, const AgentFactory& makeAgent) {
  auto options = commonOptions(flags);
  if (!options) return fail(options.error());
  auto client = serviceClient(*options);
  if (!client) return fail(client.error());
  auto agent = makeAgent(flags, *client);
  if (!agent) return fail(agent.error());
  return Setup{std::move(*options), std::move(*agent)};
}

int runUntilStopped(const log::Logger& log, std::string_view name, const Setup& setup) {
  auto [ctx, cancel] = Context::background().withCancel();
  // While this object is in scope, SIGINT and SIGTERM cancel ctx.
  StopSignals signals(cancel);
  // The steps are fetched once, and that same list is handed to the loop.
  const auto steps = setup.agent->steps();
  log.info(std::string(name) + " starting",
           {{"server", setup.options.serverURL}, {"poll", setup.options.pollInterval.count()}});
  runPollLoop(ctx, log, setup.options.pollInterval, steps);
  log.info(std::string(name) + " stopped");
  return 0;
}

}  // namespace

int agentMain(int argc, char** argv, std::string_view name, std::vector<FlagSpec> ownFlags,
              const AgentFactory& makeAgent) {
  static const log::Logger logger;
  log::setDefault(logger);
  const std::string program = argc > 0 ? argv[0] : std::string(name);
  // std::min skips argv[0] when present and keeps the range empty instead of starting past the end
  // when argc is 0.
  auto flags = Flags::parse(program, std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                            withCommonFlags(std::move(ownFlags)));
  if (flags && flags->helpRequested()) {
    std::cout << flags->usage();
    return 0;
  }
  // A parse failure is wrapped as a Setup failure, so both kinds reach the same ERROR line and
  // exit code 2.
  auto setup = flags ? setUp(*flags, makeAgent) : Result<Setup>(fail(flags.error()));
  if (!setup) {
    logger.error("invalid arguments", {{"err", setup.error()}});
    return kUsageError;
  }
  return runUntilStopped(logger, name, *setup);
}

}  // namespace zarn::agent_common
