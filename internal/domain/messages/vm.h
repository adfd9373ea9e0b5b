/*
 * Declares the VM family's texts: name checks and clashes in Russian, and phase refusals that keep
 * English in both slots. As with disks, the length bounds are part of the wording, so changing one
 * means editing both slots.
 */
#pragma once

#include "internal/domain/message.h"

// Virtual machines.
namespace zarn::domain::messages::vm {

inline constexpr Message kNameTooLong{"vm.name_too_long",
                                      "Имя ВМ {0} слишком длинное. Максимум 20 символов, получено {1}",
                                      "VM name {0} is too long: at most 20 characters, got {1}"};
// VM names need at least 3 characters against 1 for disks; both cap at 20.
inline constexpr Message kNameTooShort{"vm.name_too_short",
                                       "Имя ВМ {0} слишком короткое. Минимум 3 символа, получено {1}",
                                       "VM name {0} is too short: at least 3 characters, got {1}"};
inline constexpr Message kNameBadCharacters{
    "vm.name_bad_characters",
    "Имя ВМ {0} содержит недопустимые символы. Разрешены только английские буквы, цифры, дефисы и "
    "подчеркивания",
    "VM name {0} contains characters that are not allowed: only English letters, digits, hyphens and "
    "underscores are"};
// The pattern adds quotes around {0}, so passing an already quoted name would give ''web''.
inline constexpr Message kNameTaken{"vm.name_taken", "ВМ с именем '{0}' уже существует",
                                    "a VM named '{0}' already exists"};
inline constexpr Message kStaysProcessing{"vm.stays_processing",
                                          "vm is being deleted: its phase stays PROCESSING",
                                          "vm is being deleted: its phase stays PROCESSING"};
// {0} is the compute VM's present state, inserted as given.
inline constexpr Message kCannotBeCreated{"vm.cannot_be_created",
                                          "vm cannot be set to CREATED: its compute vm is already {0}",
                                          "vm cannot be set to CREATED: its compute vm is already {0}"};
// No placeholder, so this is used without arguments.
inline constexpr Message kCannotBeProcessing{
    "vm.cannot_be_processing", "vm cannot be set to PROCESSING: nothing is being provisioned for it",
    "vm cannot be set to PROCESSING: nothing is being provisioned for it"};

// Seven entries, one per constant above.
inline constexpr Message kCatalogue[] = {kNameTooLong,     kNameTooShort,    kNameBadCharacters, kNameTaken,
                                         kStaysProcessing, kCannotBeCreated, kCannotBeProcessing};

}  // namespace zarn::domain::messages::vm
