/*
 * Reads a time from a change-feed value: text is parsed as a stored time, and any other value goes
 * through the ordinary row scan.
 */
#include "internal/store/stored_columns.h"

#include "internal/store/dqlite/stored_time.h"

namespace zarn::store {

Status readStored(const dqlite::Value& value, Time& out) {
  if (const auto* text = std::get_if<std::string>(&value.variant())) {
    auto parsed = dqlite::parseStoredTime(*text);
    if (!parsed) return fail("unreadable time \"" + *text + "\"");
    out = *parsed;
    return {};
  }
  return dqlite::scanValue(value, out);
}

}  // namespace zarn::store
