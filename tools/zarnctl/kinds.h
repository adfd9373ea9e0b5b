#pragma once

#include <string>
#include <string_view>

#include "internal/domain/attachment.h"
#include "internal/domain/disk.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/vm.h"

namespace zarn::ctl {

// A family of records under one route prefix of the API, read and deleted alike.
template <typename Record>
struct ResourceKind {
  std::string_view noun;  // in messages: "vm", "disk", "pool", "attachment"
  std::string_view path;  // "/api/v1/vm"
  std::string_view changes;  // its kind on the change stream: "vm", "storage-pool", …
};

inline constexpr ResourceKind<domain::VM> kVMs{"vm", "/api/v1/vm", "vm"};
inline constexpr ResourceKind<domain::Disk> kDisks{"disk", "/api/v1/disk", "disk"};
inline constexpr ResourceKind<domain::StoragePool> kPools{"pool", "/api/v1/storage-pool", "storage-pool"};
inline constexpr ResourceKind<domain::Attachment> kAttachments{"attachment", "/api/v1/attachment",
                                                               "attachment"};

// Records that people name, and may be named by on the command line.
template <typename Record>
concept Named = requires(const Record& record) {
  record.Spec.Name;
};

// True for the 36-character form of the ids the API hands out.
bool looksLikeID(std::string_view text);
// `text` as one segment of a URL path, escaped where it must be.
std::string escapePathSegment(std::string_view text);

template <typename Record>
std::string itemPath(const ResourceKind<Record>& kind, std::string_view id) {
  return std::string(kind.path) + "/" + escapePathSegment(id);
}

// "vm web-1" for named records, "attachment <id>" for the others.
template <typename Record>
std::string labelOf(const ResourceKind<Record>& kind, const Record& record) {
  if constexpr (Named<Record>) {
    return std::string(kind.noun) + " " + record.Spec.Name;
  } else {
    return std::string(kind.noun) + " " + record.Status.ID;
  }
}

}  // namespace zarn::ctl
