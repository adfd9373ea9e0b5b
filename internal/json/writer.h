#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"

namespace zarn::json {

// Appends JSON text in the exact wire form of our responses: "<", ">", "&", U+2028 and U+2029
// escaped, invalid UTF-8 bytes as \ufffd, floats in their shortest round-trip form. Commas
// are placed by the writer; the caller only nests begin/end calls and puts a key before each
// object member.
class Writer {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(int64_t value);
  // NaN and infinities have no JSON form: they are recorded as the writer's error.
  void number(double value);
  void boolean(bool value);
  void null();
  // Appends a value written by another writer, taking over its error.
  void encoded(const Writer& value);

  // key(name) followed by the value's encoding.
  template <typename T>
  void member(std::string_view name, const T& value);

  const std::string& text() const { return out_; }
  // The first encoding error, if any.
  Status status() const;
  // The text as a response body: ends it with a newline, or reports the encoding error.
  Result<std::string> finishBody() &&;

 private:
  void beforeValue();
  void fail(std::string message);

  std::string out_;
  bool needComma_ = false;
  std::optional<Error> error_;
};

// encode(writer, value) writes any value; records add overloads in their own namespace.
void encode(Writer& w, std::string_view text);
template <std::signed_integral Integer>
void encode(Writer& w, Integer value) {
  w.integer(value);
}
template <std::floating_point Float>
void encode(Writer& w, Float value) {
  w.number(value);
}
// A template so that pointers and numbers never convert to bool silently.
template <std::same_as<bool> Bool>
void encode(Writer& w, Bool value) {
  w.boolean(value);
}
template <typename T>
void encode(Writer& w, const std::optional<T>& value);
template <typename T>
void encode(Writer& w, const std::vector<T>& items);
template <typename T>
void encode(Writer& w, const std::map<std::string, T>& members);

// Absent is null.
template <typename T>
void encode(Writer& w, const std::optional<T>& value) {
  if (!value) return w.null();
  encode(w, *value);
}

// An empty list is [], never null.
template <typename T>
void encode(Writer& w, const std::vector<T>& items) {
  w.beginArray();
  for (const T& item : items) encode(w, item);
  w.endArray();
}

// Keys in ascending byte order: std::string compares as unsigned bytes.
template <typename T>
void encode(Writer& w, const std::map<std::string, T>& members) {
  w.beginObject();
  for (const auto& [name, value] : members) w.member(name, value);
  w.endObject();
}

template <typename T>
void Writer::member(std::string_view name, const T& value) {
  key(name);
  encode(*this, value);
}

// The response body of one value, newline included.
template <typename T>
Result<std::string> encodeBody(const T& value) {
  Writer w;
  encode(w, value);
  return std::move(w).finishBody();
}

}  // namespace zarn::json
