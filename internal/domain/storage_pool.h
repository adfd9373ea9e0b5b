#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "internal/domain/vocabulary.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

// Also the argument record of pool creation, the only place InitialPVs is filled.
struct StoragePoolSpec {
  std::string Name;
  std::string Type;
  std::string VgName;                   // volume group name
  std::vector<std::string> InitialPVs;  // stable ids of the block devices forming a new pool
};

struct StoragePoolStatus {
  std::string ID;
  std::optional<int64_t> SizeBytes;
  std::optional<int64_t> FreeBytes;
  domain::Phase Phase;
  std::optional<std::string> ErrorMessage;
  std::string CreatedAt;  // timestamp text
  std::string UpdatedAt;  // timestamp text
};

// A pool row without an owner is the user's record; one with an owner is the agent's copy.
struct StoragePool {
  StoragePoolSpec Spec;
  StoragePoolStatus Status;
  std::optional<std::string> OwnerID;
};

void encode(json::Writer& w, const StoragePoolSpec& spec);
void encode(json::Writer& w, const StoragePoolStatus& status);
void encode(json::Writer& w, const StoragePool& pool);
Status decode(const json::Value& value, StoragePoolSpec& spec);
Status decode(const json::Value& value, StoragePoolStatus& status);
Status decode(const json::Value& value, StoragePool& pool);

}  // namespace zarn::domain
