#pragma once

#include <optional>
#include <string>

#include "internal/core/error.h"
#include "internal/domain/project.h"
#include "internal/domain/vocabulary.h"
#include "internal/json/fwd.h"

namespace zarn::domain {

struct AttachmentSpec {
  std::string VMID;
  std::string DiskID;                     // a user record names the disk's id, a twin the disk's name
  std::optional<std::string> DeviceName;  // guest device name chosen by the caller
  std::optional<std::string> DeletedAt;   // timestamp text of the delete request
  std::optional<std::string> DevicePath;  // host device path; only in the compute agent's list
};

struct AttachmentStatus {
  std::string ID;
  std::string CreatedAt;  // timestamp text
  std::string UpdatedAt;  // timestamp text
  domain::Phase Phase;
};

// A user's request to attach a disk to a VM (kind "Attachment") or its compute twin
// ("ComputeAttachment"), which alone carries OwnerID.
struct Attachment {
  AttachmentSpec Spec;
  AttachmentStatus Status;
  std::optional<std::string> OwnerID;
  std::optional<domain::Project> Project;  // only in a list asked for it
};

void encode(json::Writer& w, const AttachmentSpec& spec);
void encode(json::Writer& w, const AttachmentStatus& status);
void encode(json::Writer& w, const Attachment& attachment);
Status decode(const json::Value& value, AttachmentSpec& spec);
Status decode(const json::Value& value, AttachmentStatus& status);
Status decode(const json::Value& value, Attachment& attachment);

}  // namespace zarn::domain
