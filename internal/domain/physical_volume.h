#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

struct PhysicalVolumeSpec {
  std::string PoolID;
  std::string StableID;  // stable id of the block device
  std::string DisplayName;
};

struct PhysicalVolumeStatus {
  std::string ID;
  std::optional<int64_t> SizeBytes;
  domain::Phase Phase;
  std::optional<std::string> ErrorMessage;
  std::string CreatedAt;  // timestamp text
  std::string UpdatedAt;  // timestamp text
};

// As for pools, a volume row with an owner is the agent's copy.
struct PhysicalVolume {
  PhysicalVolumeSpec Spec;
  PhysicalVolumeStatus Status;
  std::optional<std::string> OwnerID;
};

void encode(json::Writer& w, const PhysicalVolumeSpec& spec);
void encode(json::Writer& w, const PhysicalVolumeStatus& status);
void encode(json::Writer& w, const PhysicalVolume& volume);
Status decode(const json::Value& value, PhysicalVolumeSpec& spec);
Status decode(const json::Value& value, PhysicalVolumeStatus& status);
Status decode(const json::Value& value, PhysicalVolume& volume);

}  // namespace zarn::domain
