#pragma once

#include "internal/domain/message.h"

// The host's capacity and each project's share of it.
namespace zarn::domain::messages::resources {

inline constexpr Message kCapacityExceeded{
    "resources.capacity_exceeded",
    "Недостаточно ресурсов на хосте. Все доступные ресурсы (80% мощности) уже выделены",
    "not enough resources on the host: all it can give (80% of its capacity) is given already"};
// {1} is the counted noun as the number {0} takes it, in each language's own grammar.
inline constexpr Message kProjectLimit{"resources.project_limit", "Превышен лимит проекта: не более {0} {1}",
                                       "project limit reached: at most {0} {1}"};
// The counted nouns: after one ("не более 1", "21": the genitive singular; "1 VM"), after others.
inline constexpr Message kVMsOne{"resources.vms_one", "ВМ", "VM"};
inline constexpr Message kVMsMany{"resources.vms_many", "ВМ", "VMs"};
inline constexpr Message kDisksOne{"resources.disks_one", "диска", "disk"};
inline constexpr Message kDisksMany{"resources.disks_many", "дисков", "disks"};
inline constexpr Message kAttachmentsOne{"resources.attachments_one", "подключения диска", "disk attachment"};
inline constexpr Message kAttachmentsMany{"resources.attachments_many", "подключений дисков",
                                          "disk attachments"};

inline constexpr Message kCatalogue[] = {kCapacityExceeded, kProjectLimit, kVMsOne,         kVMsMany,
                                         kDisksOne,         kDisksMany,    kAttachmentsOne, kAttachmentsMany};

}  // namespace zarn::domain::messages::resources
