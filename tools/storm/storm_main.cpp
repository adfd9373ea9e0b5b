// Runs one storm against a zarn that is already up (with both agents), then checks the books:
// everything acknowledged is there and all work settles. Prints the figures; exits 1 when a
// check fails, 2 on bad flags.

#include <cstdlib>
#include <iostream>

#include "tools/agent_common/flags.h"
#include "tools/http_client/http_client.h"
#include "tools/storm/audit.h"
#include "tools/storm/storm.h"

using namespace zarn;

namespace {

// Reads each flag in turn and returns the first failing one's error: clients must be 1 to 1000 and
// creators 0 to 1000, while requests and seed have only the lower bounds 1 and 0. The prefix is
// taken as written.
Result<storm::Options> optionsOf(const agent::Flags& flags) {
  auto server = httpclient::parseServerURL(flags.text("server"));
  if (!server) return fail(server.error());
  auto clients = flags.integer("clients", 1, 1000);
  if (!clients) return fail(clients.error());
  auto creators = flags.integer("creators", 0, 1000);
  if (!creators) return fail(creators.error());
  auto requests = flags.integer("requests", 1);
  if (!requests) return fail(requests.error());
  auto seed = flags.integer("seed", 0);
  if (!seed) return fail(seed.error());
  storm::Options options;
  options.server = *server;
  options.clients = int(*clients);
  options.creators = int(*creators);
  options.requestsPerClient = int(*requests);
  options.prefix = flags.text("prefix");
  options.seed = uint64_t(*seed);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<agent::FlagSpec> specs{
      {"server", "http://127.0.0.1:8080", "zarn's base URL"},
      {"token", "", "service token, to check the agents' lists (or set ZARN_SERVICE_TOKEN)"},
      {"clients", "8", "client threads, one user each"},
      {"creators", "0", "more client threads, one user each, that only create VMs"},
      {"requests", "50", "answered requests per client"},
      {"prefix", "storm", "begins every name; a new one per storm on the same server"},
      {"seed", "1", "seed of the clients' choices"},
      {"settle-s", "120", "time the work may take to settle after the storm"},
  };
  auto flags = agent::Flags::parse(std::vector<std::string>(argv + 1, argv + argc), specs);
  if (flags && flags->helpRequested()) {
    std::cout << flags->usage(argv[0]);
    return 0;
  }
  // When the flags themselves did not parse, both results carry that same parse error, so the
  // single check below reports it and exits 2.
  auto options = flags ? optionsOf(*flags) : Result<storm::Options>(fail(flags.error()));
  auto settleSeconds = flags ? flags->integer("settle-s", 1) : Result<int64_t>(fail(flags.error()));
  if (!options || !settleSeconds) {
    std::cerr << (options ? settleSeconds.error() : options.error()).message() << "\n";
    return 2;
  }
  std::string token = flags->text("token");
  // The environment variable is read only when --token was left empty, so the flag wins over it.
  if (const char* env = std::getenv("ZARN_SERVICE_TOKEN"); token.empty() && env) token = env;

  // join blocks until every client thread is done; the figures and the accounts are read only
  // after it, as the header requires of the books.
  storm::Storm run(*options);
  run.start();
  run.join();
  const auto f = run.figures();
  std::cout << "RESULT storm clients=" << options->clients << " creators=" << options->creators
            << " answered=" << f.answered << " acknowledged=" << f.acknowledged << " refused=" << f.refused
            << " in_doubt=" << f.inDoubt << " unreachable=" << f.unreachable << " cut=" << f.cut << "\n";

  // The audit reaches the server with its own 15 s request timeout; the token, possibly empty, is
  // what lets it check the agents' lists.
  storm::Audit audit(storm::Api(options->server, std::chrono::seconds(15)), token);
  audit.add(run.accounts());
  auto kept = audit.kept();
  // Settling is polled only when everything acknowledged was found; otherwise settled takes kept's
  // failure, so the message printed below is the check that failed first.
  auto settled =
      kept ? storm::eventually([&] { return audit.settled(); }, std::chrono::seconds(*settleSeconds)) : kept;
  std::cout << "RESULT checked=" << audit.resources() << " kept=" << (kept ? "yes" : "no")
            << " settled=" << (settled ? "yes" : "no") << "\n";
  if (!settled) std::cerr << settled.error().message() << "\n";
  // Exit 0 needs both a settled audit and no answer cut half-way; in-doubt, refused or unreachable
  // requests alone do not fail the run.
  return settled && f.cut == 0 ? 0 : 1;
}
