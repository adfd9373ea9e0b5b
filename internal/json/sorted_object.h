#pragma once

#include <map>
#include <string>

#include "internal/json/writer.h"

namespace zarn::json {

// An object whose members are added in any order and written with their keys in ascending
// byte order, as bodies built as key/value maps (the error body, summaries) must be.
// Adding a key twice keeps the last value.
class SortedObject {
 public:
  template <typename T>
  SortedObject& add(std::string key, const T& value) {
    Writer w;
    encode(w, value);
    members_.insert_or_assign(std::move(key), std::move(w));
    return *this;
  }

 private:
  friend void encode(Writer& w, const SortedObject& object);

  std::map<std::string, Writer> members_;  // std::string compares as unsigned bytes
};

void encode(Writer& w, const SortedObject& object);

}  // namespace zarn::json
