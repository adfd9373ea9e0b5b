/*
 * Splits an address into host and port. A leading '[' takes the host up to ']' and needs ':' right
 * after it. Otherwise the last colon splits the text, and any earlier colon is refused. The port
 * must be decimal digits only, fitting in 16 bits.
 */
#include "internal/core/host_port.h"

#include <charconv>

namespace zarn {

Result<HostPort> splitHostPort(std::string_view address) {
  HostPort out;
  std::string_view portText;
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return fail("missing ']' in address");
    // substr yields an empty view when ']' ends the text, so "[::1]" fails as a missing port.
    if (address.substr(close + 1, 1) != ":") return fail("missing port in address");
    out.host = address.substr(1, close - 1);
    portText = address.substr(close + 2);
  } else {
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    if (address.substr(0, colon).find(':') != std::string_view::npos)
      return fail("too many colons in address");
    out.host = address.substr(0, colon);
    portText = address.substr(colon + 1);
  }
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), out.port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size()) {
    return fail("invalid port \"" + std::string(portText) + "\"");
  }
  return out;
}

}  // namespace zarn
