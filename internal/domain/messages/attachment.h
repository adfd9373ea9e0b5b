/*
 * Declares the attachment refusal texts, with English in both language slots and no placeholders.
 * kCatalogue lists them so the catalogue-wide test checks them.
 */
#pragma once

#include "internal/domain/message.h"

// Disks attached to VMs.
namespace zarn::domain::messages::attachment {

inline constexpr Message kCrossProject{"attachment.cross_project", "VM and disk belong to different projects",
                                       "VM and disk belong to different projects"};
inline constexpr Message kDiskAttached{"attachment.disk_attached", "disk is already attached",
                                       "disk is already attached"};

inline constexpr Message kCatalogue[] = {kCrossProject, kDiskAttached};

}  // namespace zarn::domain::messages::attachment
