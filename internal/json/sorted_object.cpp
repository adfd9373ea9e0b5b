/*
 * Writes the pre-encoded members in map key order; encoded() carries each member's error into the
 * target writer.
 */
#include "internal/json/sorted_object.h"

namespace zarn::json {

void encode(Writer& w, const SortedObject& object) {
  w.beginObject();
  for (const auto& [key, value] : object.members_) {
    w.key(key);
    w.encoded(value);
  }
  w.endObject();
}

}  // namespace zarn::json
