#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"

namespace zarn::json {

// A read-only view of one value in a parsed document. It knows where it sits in the document
// ("spec.memoryMb", "[2].status.port") so that type errors can name the member.
class Value {
 public:
  explicit Value(const nlohmann::ordered_json& node);

  bool isNull() const;
  bool isObject() const;
  bool isArray() const;
  bool isString() const;
  std::size_t size() const;

  using MemberVisitor = std::function<Status(std::string_view name, const Value& value)>;
  using ElementVisitor = std::function<Status(const Value& element)>;
  // Visit members in document order, elements by index; the first error stops the walk.
  // Anything but an object has no members, anything but an array no elements.
  Status forEachMember(const MemberVisitor& visit) const;
  Status forEachElement(const ElementVisitor& visit) const;

  // The value as the given type, or a type error naming this value's place.
  Result<std::string> string() const;
  Result<int64_t> integer() const;  // no fraction, no exponent, within int64
  Result<double> number() const;
  Result<bool> boolean() const;

  // "json: cannot unmarshal string into field spec.memoryMb of type int64"
  Error mismatch(std::string_view targetType) const;
  std::string path() const;

 private:
  Value(const nlohmann::ordered_json& node, const Value* parent, std::string_view key);
  Value(const nlohmann::ordered_json& node, const Value* parent, std::size_t index);
  std::string description() const;

  const nlohmann::ordered_json* node_;
  const Value* parent_ = nullptr;        // outlives this view: children exist only inside a visit
  std::optional<std::string_view> key_;  // absent for an array element
  std::size_t index_ = 0;
};

// decode(value, target) fills any target; records add overloads in their own namespace.
// JSON null leaves a plain target as it is, resets an optional and empties a list.
Status decode(const Value& value, std::string& target);
Status decode(const Value& value, int64_t& target);
Status decode(const Value& value, double& target);
Status decode(const Value& value, bool& target);
template <typename T>
Status decode(const Value& value, std::optional<T>& target);
template <typename T>
Status decode(const Value& value, std::vector<T>& target);

template <typename T>
Status decode(const Value& value, std::optional<T>& target) {
  if (value.isNull()) {
    target.reset();
    return {};
  }
  T decoded{};
  if (auto status = decode(value, decoded); !status) return status;
  target = std::move(decoded);
  return {};
}

template <typename T>
Status decode(const Value& value, std::vector<T>& target) {
  target.clear();
  if (value.isNull()) return {};
  if (!value.isArray()) return zarn::fail(value.mismatch("array"));
  target.resize(value.size());
  std::size_t next = 0;
  return value.forEachElement([&](const Value& element) { return decode(element, target[next++]); });
}

}  // namespace zarn::json
