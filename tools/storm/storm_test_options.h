#pragma once

#include <cstdlib>
#include <string>

#include "tools/storm/storm.h"

namespace zarn::storm {

// A whole number from the environment variable `name`, or `fallback` when it is unset or not a
// positive number: the fault tests run small in the suite and at scale from bench/storm.sh.
inline int scaleFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

// A storm of the size the environment asks for (ZARN_STORM_CLIENTS, ZARN_STORM_CREATORS,
// ZARN_STORM_REQUESTS).
inline Options stormOptions(uint16_t port, const std::string& prefix, uint64_t seed) {
  Options options;
  options.server = HostPort{"127.0.0.1", port};
  options.clients = scaleFromEnvironment("ZARN_STORM_CLIENTS", 4);
  options.creators = scaleFromEnvironment("ZARN_STORM_CREATORS", 8);
  options.requestsPerClient = scaleFromEnvironment("ZARN_STORM_REQUESTS", 16);
  options.prefix = prefix;
  options.seed = seed;
  return options;
}

}  // namespace zarn::storm
