#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/disk.h"
#include "tools/zarnctl/api.h"

namespace zarn::zarnctl {

// The names of records that other records refer to by id, for the columns that show them.
class Names {
 public:
  void add(const std::string& id, const std::string& name) { byID_[id] = name; }
  bool knows(const std::string& id) const { return byID_.contains(id); }
  // The name of the record with `id`; the id itself when the name is not known.
  std::string of(const std::string& id) const;

 private:
  std::unordered_map<std::string, std::string> byID_;
};

// The names a table of these records shows in place of ids: the pools of disks and devices, the
// VMs and disks of attachments. Looked up as well as the API allows: an id the caller cannot
// read keeps showing as an id, since the names only make the table easier to read.
Names relatedNames(const API& api, const std::vector<domain::Disk>& disks);
Names relatedNames(const API& api, const std::vector<domain::Attachment>& attachments);
Names relatedNames(const API& api, const std::vector<domain::BlockDevice>& devices);

}  // namespace zarn::zarnctl
