#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/domain/project.h"
#include "internal/domain/vocabulary.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

struct BlockDeviceSpec {
  std::string Name;
  int64_t SizeGb = 0;  // requested size
  std::string PoolID;  // empty when the disk has no pool
};

struct BlockDeviceStatus {
  std::string ID;
  std::optional<int64_t> SizeGb;  // size reported by the block-storage agent
  std::string CreatedAt;          // timestamp text
  std::string UpdatedAt;          // timestamp text
  domain::Phase Phase;
  std::optional<std::string> DevicePath;    // host device path reported by the agent
  std::string LvName;                       // logical volume name
  std::optional<std::string> ErrorMessage;  // why the agent failed the disk; only when it did
};

// A user's disk (kind "Disk") or its block-storage twin ("BlockStorageDisk"), which alone
// carries OwnerID.
struct Disk {
  BlockDeviceSpec Spec;
  BlockDeviceStatus Status;
  std::optional<std::string> OwnerID;
  std::optional<domain::Project> Project;  // only in a list asked for it
};

void encode(json::Writer& w, const BlockDeviceSpec& spec);
void encode(json::Writer& w, const BlockDeviceStatus& status);
void encode(json::Writer& w, const Disk& disk);
Status decode(const json::Value& value, BlockDeviceSpec& spec);
Status decode(const json::Value& value, BlockDeviceStatus& status);
Status decode(const json::Value& value, Disk& disk);

}  // namespace zarn::domain
