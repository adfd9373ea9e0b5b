#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/core/error.h"
#include "internal/json/fold.h"
#include "internal/json/value.h"
#include "internal/json/writer.h"

namespace zarn::json {

template <typename T>
concept OptionalLike = requires(const T& value) {
  value.has_value();
};
template <typename T>
concept Container = requires(const T& value) {
  value.empty();
};
// What omitEmpty accepts: an optional (left out when absent), a text or a list (when empty).
template <typename T>
concept Omittable = OptionalLike<T> || Container<T>;

template <typename T>
bool isOmittedEmpty(const T& value) {
  if constexpr (OptionalLike<T>) {
    return !value.has_value();
  } else if constexpr (Container<T>) {
    return value.empty();
  } else {
    return false;  // a member that is always written
  }
}

enum class Presence { Always, OmitEmpty };

// One member of a record's JSON form: its key and the field that holds it.
template <typename Record, typename T>
struct Member {
  std::string_view key;
  T Record::*field;
  Presence presence;
};

// Always written: an absent optional as null, an empty text as "".
template <typename Record, typename T>
constexpr Member<Record, T> member(std::string_view key, T Record::*field) {
  return {key, field, Presence::Always};
}

// Left out when the optional is absent or the text or list is empty. A present optional is
// written even when it holds an empty text.
template <typename Record, Omittable T>
constexpr Member<Record, T> omitEmpty(std::string_view key, T Record::*field) {
  return {key, field, Presence::OmitEmpty};
}

// A record's members in the order they are written; read and written from the one list.
template <typename Record, typename... Ts>
class Fields {
 public:
  constexpr Fields(std::string_view typeName, Member<Record, Ts>... members)
      : typeName_(typeName), members_(members...), keys_{members.key...} {}

  void write(Writer& w, const Record& record) const {
    w.beginObject();
    std::apply([&](const auto&... m) { (writeMember(w, m, record), ...); }, members_);
    w.endObject();
  }

  Status read(const Value& value, Record& record) const {
    if (value.isNull()) return {};
    if (!value.isObject()) return zarn::fail(value.mismatch(typeName_));
    return value.forEachMember([&](std::string_view name, const Value& memberValue) -> Status {
      const auto index = indexOf(name);
      if (!index) return {};  // unknown members are ignored
      return readMember(*index, memberValue, record);
    });
  }

 private:
  template <typename T>
  static void writeMember(Writer& w, const Member<Record, T>& m, const Record& record) {
    const T& value = record.*(m.field);
    if (m.presence == Presence::OmitEmpty && isOmittedEmpty(value)) return;
    w.key(m.key);
    encode(w, value);
  }

  // An exact key wins over one that matches only without regard to case.
  std::optional<std::size_t> indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == name) return i;
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (equalFold(keys_[i], name)) return i;
    }
    return std::nullopt;
  }

  // Reaches the member at a run-time index of the tuple.
  Status readMember(std::size_t index, const Value& value, Record& record) const {
    Status status;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... m) {
          ((i++ == index ? (void)(status = decode(value, record.*(m.field))) : void()), ...);
        },
        members_);
    return status;
  }

  std::string_view typeName_;
  std::tuple<Member<Record, Ts>...> members_;
  std::array<std::string_view, sizeof...(Ts)> keys_;
};

// fields("VMSpec", member("name", &VMSpec::Name), ...): the type name appears in type errors.
template <typename Record, typename... Ts>
constexpr Fields<Record, Ts...> fields(std::string_view typeName, Member<Record, Ts>... members) {
  return Fields<Record, Ts...>(typeName, members...);
}

}  // namespace zarn::json
