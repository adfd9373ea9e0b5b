/*
 * Declares the disk family's texts for name and size checks, name clashes and pool readiness. The
 * name and size bounds are part of the wording, not arguments, so changing one means editing both
 * language slots.
 */
#pragma once

#include "internal/domain/message.h"

// Disks.
namespace zarn::domain::messages::disk {

// {0} is the name and {1} the length found; {0} appears without quotes, unlike kNameTaken, whose
// pattern adds them.
inline constexpr Message kNameTooLong{"disk.name_too_long",
                                      "Имя диска {0} слишком длинное. Максимум 20 символов, получено {1}",
                                      "disk name {0} is too long: at most 20 characters, got {1}"};
inline constexpr Message kNameTooShort{"disk.name_too_short",
                                       "Имя диска {0} слишком короткое. Минимум 1 символ, получено {1}",
                                       "disk name {0} is too short: at least 1 character, got {1}"};
// The English adds "are" after the list so it reads as a whole sentence.
inline constexpr Message kNameBadCharacters{
    "disk.name_bad_characters",
    "Имя диска {0} содержит недопустимые символы. Разрешены только английские буквы, цифры, дефисы и "
    "подчеркивания",
    "disk name {0} contains characters that are not allowed: only English letters, digits, hyphens and "
    "underscores are"};
// {0} is the size in GB as text; both slots take that single placeholder.
inline constexpr Message kSizeTooSmall{"disk.size_too_small", "Размер диска {0} ГБ слишком мал. Минимум 1 ГБ",
                                       "disk size {0} GB is too small: at least 1 GB"};
inline constexpr Message kSizeTooLarge{"disk.size_too_large",
                                       "Размер диска {0} ГБ слишком велик. Максимум 10 ГБ",
                                       "disk size {0} GB is too large: at most 10 GB"};
inline constexpr Message kNameTaken{"disk.name_taken", "Диск с именем '{0}' уже существует",
                                    "a disk named '{0}' already exists"};
inline constexpr Message kPoolRequired{"disk.pool_required", "poolId is required", "poolId is required"};
// {0} is the pool and {1} its current phase; both slots are English.
inline constexpr Message kPoolNotReady{"disk.pool_not_ready", "pool {0} not in DONE phase (current: {1})",
                                       "pool {0} not in DONE phase (current: {1})"};

// Eight entries, one per constant above.
inline constexpr Message kCatalogue[] = {kNameTooLong,  kNameTooShort, kNameBadCharacters, kSizeTooSmall,
                                         kSizeTooLarge, kNameTaken,    kPoolRequired,      kPoolNotReady};

}  // namespace zarn::domain::messages::disk
