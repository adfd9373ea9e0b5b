/*
 * Declares the texts any route may answer with: unreadable bodies, paging parameters and
 * server-side failures. Only the two paging texts have Russian wording; the rest carry English in
 * both slots.
 */
#pragma once

#include "internal/domain/message.h"

// What every route may answer: bodies that cannot be read, pages, the server's own refusals.
namespace zarn::domain::messages::common {

inline constexpr Message kInvalidJSON{"common.invalid_json", "invalid json", "invalid json"};
// With "unexpected end" as {0}, fill gives "invalid json: unexpected end".
inline constexpr Message kInvalidJSONBecause{"common.invalid_json_because", "invalid json: {0}",
                                             "invalid json: {0}"};
// {0} is the top of the allowed range; with "100" the English reads "limit must be a whole number
// from 1 to 100".
inline constexpr Message kBadPageLimit{"common.bad_page_limit",
                                       "Параметр 'limit' должен быть целым числом от 1 до {0}",
                                       "limit must be a whole number from 1 to {0}"};
inline constexpr Message kBadPageCursor{"common.bad_page_cursor",
                                        "Параметр 'after' должен быть курсором из заголовка Link страницы",
                                        "after must be a cursor from the Link header of a page"};
inline constexpr Message kInternalError{"common.internal_error", "internal error", "internal error"};
inline constexpr Message kBodyTooLarge{"common.body_too_large", "request body too large",
                                       "request body too large"};
inline constexpr Message kBodiesBusy{"common.bodies_busy", "too many request bodies in progress",
                                     "too many request bodies in progress"};

// Seven entries, one per constant above.
inline constexpr Message kCatalogue[] = {kInvalidJSON,   kInvalidJSONBecause, kBadPageLimit, kBadPageCursor,
                                         kInternalError, kBodyTooLarge,       kBodiesBusy};

}  // namespace zarn::domain::messages::common
