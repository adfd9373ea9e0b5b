#pragma once

#include <array>
#include <span>

#include "internal/domain/messages/attachment.h"
#include "internal/domain/messages/auth.h"
#include "internal/domain/messages/common.h"
#include "internal/domain/messages/disk.h"
#include "internal/domain/messages/fields.h"
#include "internal/domain/messages/resources.h"
#include "internal/domain/messages/storage.h"
#include "internal/domain/messages/vm.h"

namespace zarn::domain::messages {

// Every family's catalogue, for what looks at all of them.
inline const std::array<std::span<const Message>, 8> kCatalogues = {
    std::span<const Message>(common::kCatalogue),     std::span<const Message>(auth::kCatalogue),
    std::span<const Message>(vm::kCatalogue),         std::span<const Message>(disk::kCatalogue),
    std::span<const Message>(attachment::kCatalogue), std::span<const Message>(storage::kCatalogue),
    std::span<const Message>(fields::kCatalogue),     std::span<const Message>(resources::kCatalogue)};

}  // namespace zarn::domain::messages
