#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/domain/project.h"
#include "internal/domain/vocabulary.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

struct VMSpec {
  std::string Name;
  int64_t MemoryMb = 0;
  int64_t CPUCores = 0;
  std::optional<int64_t> CPUPercent;  // share of each core; absent means 100
  std::string Login;
  std::string Password;  // user-facing operations hand it out empty
};

struct VMStatus {
  std::string ID;
  std::optional<int64_t> Port;  // reported by the compute agent
  std::string CreatedAt;        // timestamp text
  std::string UpdatedAt;        // timestamp text
  domain::Phase Phase;
  std::optional<std::string> ErrorMessage;  // why the agent failed the VM; only when it did
};

// A user's VM (kind "VM") or its compute twin ("ComputeVM"), which alone carries OwnerID.
struct VM {
  VMSpec Spec;
  VMStatus Status;
  std::optional<std::string> OwnerID;
  std::optional<domain::Project> Project;  // only in a list asked for it
};

void encode(json::Writer& w, const VMSpec& spec);
void encode(json::Writer& w, const VMStatus& status);
void encode(json::Writer& w, const VM& vm);
Status decode(const json::Value& value, VMSpec& spec);
Status decode(const json::Value& value, VMStatus& status);
Status decode(const json::Value& value, VM& vm);

}  // namespace zarn::domain
