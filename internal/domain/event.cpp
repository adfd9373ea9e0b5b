/*
 * Reads and writes an Event as JSON through one field table that both encode and decode use. This
 * keeps the two directions on the same keys, with the project key optional.
 */
#include "internal/domain/event.h"

#include "internal/json/fields.h"

namespace zarn::domain {
namespace {

using json::member;

// A key renamed here changes what is written and what is read at once; project is the only member
// given through omitEmpty.
constexpr auto kEventFields = json::fields(
    "Event", member("id", &Event::ID), member("kind", &Event::Kind), member("summary", &Event::Summary),
    member("details", &Event::Details), member("accent", &Event::Accent),
    member("timestamp", &Event::Timestamp), json::omitEmpty("project", &Event::Project));

}  // namespace

void encode(json::Writer& w, const Event& event) { kEventFields.write(w, event); }
Status decode(const json::Value& value, Event& event) { return kEventFields.read(value, event); }

}  // namespace zarn::domain
