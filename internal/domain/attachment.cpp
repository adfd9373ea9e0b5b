/*
 * Binds each attachment record to JSON through three member tables, each used by both encode and
 * decode so the two directions stay in step. The outer table nests the spec and status tables
 * under "spec" and "status" and follows them with the owner and project. The first argument of
 * each table is the type name that decode errors report, as "of type AttachmentSpec" in
 * decode_test shows.
 */
#include "internal/domain/attachment.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;
using json::omitEmpty;

// An unset deviceName or deletedAt is written as null because both use member, while devicePath
// uses omitEmpty and is left out unless set; once set, it is written even as an empty text.
constexpr auto kSpecFields = json::fields(
    "AttachmentSpec", member("vmId", &AttachmentSpec::VMID), member("diskId", &AttachmentSpec::DiskID),
    member("deviceName", &AttachmentSpec::DeviceName), member("deletedAt", &AttachmentSpec::DeletedAt),
    omitEmpty("devicePath", &AttachmentSpec::DevicePath));

constexpr auto kStatusFields = json::fields("AttachmentStatus", member("id", &AttachmentStatus::ID),
                                            omitEmpty("createdAt", &AttachmentStatus::CreatedAt),
                                            omitEmpty("updatedAt", &AttachmentStatus::UpdatedAt),
                                            member("phase", &AttachmentStatus::Phase));

// ownerId and project appear only on records that have them, so a user's attachment is written
// with just spec and status.
constexpr auto kAttachmentFields =
    json::fields("Attachment", member("spec", &Attachment::Spec), member("status", &Attachment::Status),
                 omitEmpty("ownerId", &Attachment::OwnerID), omitEmpty("project", &Attachment::Project));

}  // namespace

void encode(json::Writer& w, const AttachmentSpec& spec) { kSpecFields.write(w, spec); }
void encode(json::Writer& w, const AttachmentStatus& status) { kStatusFields.write(w, status); }
void encode(json::Writer& w, const Attachment& attachment) { kAttachmentFields.write(w, attachment); }
Status decode(const json::Value& value, AttachmentSpec& spec) { return kSpecFields.read(value, spec); }
Status decode(const json::Value& value, AttachmentStatus& status) {
  return kStatusFields.read(value, status);
}
Status decode(const json::Value& value, Attachment& attachment) {
  return kAttachmentFields.read(value, attachment);
}

}  // namespace zarn::domain
