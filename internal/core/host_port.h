#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/core/error.h"

namespace zarn {

struct HostPort {
  std::string host;  // without the brackets of an IPv6 literal; empty for every interface
  uint16_t port = 0;
};

// Splits "host:port", "[v6-literal]:port" or ":port": the one reading of an address for the
// HTTP listener, the node's listener and the node's clients.
Result<HostPort> splitHostPort(std::string_view address);

}  // namespace zarn
