// The configuration loader over any text: decoding, the defaults and the checks never crash,
// and a configuration they accept holds what the checks promise.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto cfg = zarn::config::Parse(text);
  if (!cfg) {
    if (cfg.error().message().empty()) std::abort();  // every refusal names its reason
    return 0;
  }
  const bool valid = !cfg->Dqlite.DataDir.empty() && cfg->Server.Port >= 1 && cfg->Server.Port <= 65535 &&
                     !cfg->Server.Address.empty() && cfg->Worker.PollIntervalMs > 0 &&
                     cfg->Worker.StaleTaskSeconds > 0;
  if (!valid) std::abort();
  return 0;
}
