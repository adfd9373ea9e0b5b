/*
 * Declares generic bound texts that take the offending field's name in {0}, so routes can share
 * them for strings, numbers and lists.
 */
#pragma once

#include "internal/domain/message.h"

// Bounds of what a request body carries, whichever route reads it.
namespace zarn::domain::messages::fields {

inline constexpr Message kTextTooLong{"fields.text_too_long",
                                      "Поле {0} слишком длинное: не более {1} байт, получено {2}",
                                      "field {0} is too long: at most {1} bytes, got {2}"};
// Four arguments in order: field, low bound, high bound, value got; {"size","1","10","12"} gives
// "field size is out of range: from 1 to 10, got 12".
inline constexpr Message kOutOfRange{"fields.out_of_range",
                                     "Поле {0} вне допустимого диапазона: от {1} до {2}, получено {3}",
                                     "field {0} is out of range: from {1} to {2}, got {3}"};
inline constexpr Message kListTooLong{"fields.list_too_long",
                                      "Список {0} слишком длинный: не более {1} элементов, получено {2}",
                                      "list {0} is too long: at most {1} items, got {2}"};

inline constexpr Message kCatalogue[] = {kTextTooLong, kOutOfRange, kListTooLong};

}  // namespace zarn::domain::messages::fields
