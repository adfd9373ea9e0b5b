#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

// One entry of the host's block-device inventory, as the block-storage agent reports it.
struct BlockDevice {
  std::string StableID;
  std::string DisplayName;
  int64_t SizeBytes = 0;
  std::string Model;
  std::string Serial;
  std::string State;
  std::optional<std::string> CurrentPoolID;
  std::string LastSeenAt;  // timestamp text
};

void encode(json::Writer& w, const BlockDevice& device);
Status decode(const json::Value& value, BlockDevice& device);

}  // namespace zarn::domain
