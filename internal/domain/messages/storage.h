/*
 * Declares the storage family's texts for pool names, block devices, pool types, pool phases and
 * physical-volume removal. Only the two pool-name texts have Russian wording; the others carry
 * English in both slots. kCatalogue gathers them for the catalogue-wide test.
 */
#pragma once

#include "internal/domain/message.h"

// Storage pools, their physical volumes and the block devices under them.
namespace zarn::domain::messages::storage {

// The Russian uses an en dash in 3–30, a multibyte character the ASCII check would reject in the
// English slot, which says "3 to 30".
inline constexpr Message kPoolNameLength{"storage.pool_name_length",
                                         "Имя пула {0} должно быть длиной 3–30 символов",
                                         "pool name {0} must be 3 to 30 characters long"};
// The rule text is fixed; only the pool name goes in, through {0}.
inline constexpr Message kPoolNameBadCharacters{
    "storage.pool_name_bad_characters",
    "Имя пула {0} содержит недопустимые символы (разрешены a-z, 0-9, '-', не в начале/конце)",
    "pool name {0} contains characters that are not allowed (a-z, 0-9 and '-', not first or last)"};
inline constexpr Message kDeviceListedTwice{"storage.device_listed_twice", "block device {0} is listed twice",
                                            "block device {0} is listed twice"};
inline constexpr Message kDeviceNotFree{"storage.device_not_free", "block device {0} is not free",
                                        "block device {0} is not free"};
// Differs from kDeviceNotFree only by the state suffix, so it takes the device in {0} and its
// state in {1}.
inline constexpr Message kDeviceNotFreeState{"storage.device_not_free_state",
                                             "block device {0} is not free (state={1})",
                                             "block device {0} is not free (state={1})"};
inline constexpr Message kUnsupportedType{"storage.unsupported_type", "unsupported pool type {0}",
                                          "unsupported pool type {0}"};
inline constexpr Message kPoolNameTaken{"storage.pool_name_taken", "pool with name {0} already exists",
                                        "pool with name {0} already exists"};
// Both texts spell initialPvs and pvs verbatim, with no placeholder, so a renamed field means
// editing them too.
inline constexpr Message kNoInitialVolumes{"storage.no_initial_volumes", "initialPvs must be non-empty",
                                           "initialPvs must be non-empty"};
inline constexpr Message kNoVolumes{"storage.no_volumes", "pvs must be non-empty", "pvs must be non-empty"};
// Shares its name with disk::kPoolNotReady; the namespaces keep them apart, and this one takes
// only the phase in {0}.
inline constexpr Message kPoolNotReady{"storage.pool_not_ready", "pool not in DONE phase: {0}",
                                       "pool not in DONE phase: {0}"};
inline constexpr Message kLastVolume{"storage.last_volume", "cannot remove last PV; use DELETE pool instead",
                                     "cannot remove last PV; use DELETE pool instead"};
// No placeholder: the volume is not named in this text.
inline constexpr Message kVolumeBeingRemoved{"storage.volume_being_removed",
                                             "physical volume is already being removed",
                                             "physical volume is already being removed"};
inline constexpr Message kPoolHasDisks{"storage.pool_has_disks", "pool still has disks; delete them first",
                                       "pool still has disks; delete them first"};

// Thirteen entries, one per constant above.
inline constexpr Message kCatalogue[] = {
    kPoolNameLength,  kPoolNameBadCharacters, kDeviceListedTwice, kDeviceNotFree, kDeviceNotFreeState,
    kUnsupportedType, kPoolNameTaken,         kNoInitialVolumes,  kNoVolumes,     kPoolNotReady,
    kLastVolume,      kVolumeBeingRemoved,    kPoolHasDisks};

}  // namespace zarn::domain::messages::storage
