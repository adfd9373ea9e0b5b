/*
 * Implements Value as a non-owning pointer to an nlohmann node, plus a link to the parent view and
 * the key or index that reached it. The visitors build each child view on the stack and pass it to
 * the callback. The typed getters and the decode overloads report a wrong type through mismatch(),
 * which joins description() and path() into one message. For scalar targets, JSON null means keep
 * the current value.
 */
#include "internal/json/value.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace zarn::json {
namespace {

// Null keeps the target as it was; anything else must convert.
template <typename T>
Status assignUnlessNull(const Value& value, T& target, Result<T> (Value::*convert)() const) {
  // Returning early on null means a target with a default, such as a port set before decoding,
  // keeps that default when the member is null.
  if (value.isNull()) return {};
  auto converted = (value.*convert)();
  if (!converted) return zarn::fail(converted.error());
  target = std::move(*converted);
  return {};
}

}  // namespace

Value::Value(const nlohmann::ordered_json& node) : node_(&node) {}

Value::Value(const nlohmann::ordered_json& node, const Value* parent, std::string_view key)
    : node_(&node), parent_(parent), key_(key) {}

Value::Value(const nlohmann::ordered_json& node, const Value* parent, std::size_t index)
    : node_(&node), parent_(parent), index_(index) {}

bool Value::isNull() const { return node_->is_null(); }
bool Value::isObject() const { return node_->is_object(); }
bool Value::isArray() const { return node_->is_array(); }
bool Value::isString() const { return node_->is_string(); }
std::size_t Value::size() const { return node_->size(); }

Status Value::forEachMember(const MemberVisitor& visit) const {
  if (!isObject()) return {};
  for (auto it = node_->begin(); it != node_->end(); ++it) {
    // The child's parent pointer is this view and its key borrows the node's own key string, so
    // the child must not be kept once visit returns.
    const Value member(it.value(), this, std::string_view(it.key()));
    if (auto status = visit(it.key(), member); !status) return status;
  }
  return {};
}

Status Value::forEachElement(const ElementVisitor& visit) const {
  if (!isArray()) return {};
  for (std::size_t i = 0; i < node_->size(); ++i) {
    const Value element((*node_)[i], this, i);
    if (auto status = visit(element); !status) return status;
  }
  return {};
}

Result<std::string> Value::string() const {
  if (!node_->is_string()) return zarn::fail(mismatch("string"));
  return node_->get<std::string>();
}

// nlohmann keeps non-negative integers unsigned and turns 1.0 and 1e3 into floats; both of
// the latter are refused, as is anything beyond int64.
Result<int64_t> Value::integer() const {
  if (node_->is_number_unsigned()) {
    const auto value = node_->get<uint64_t>();
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(value);
  } else if (node_->is_number_integer()) {
    return node_->get<int64_t>();
  }
  return zarn::fail(mismatch("int64"));
}

Result<double> Value::number() const {
  if (!node_->is_number()) return zarn::fail(mismatch("float64"));
  return node_->get<double>();
}

Result<bool> Value::boolean() const {
  if (!node_->is_boolean()) return zarn::fail(mismatch("bool"));
  return node_->get<bool>();
}

Error Value::mismatch(std::string_view targetType) const {
  // A root view has no parent, so the message says only "value" and gives no path.
  const std::string place = parent_ ? "field " + path() : "value";
  return Error("json: cannot unmarshal " + description() + " into " + place + " of type " +
               std::string(targetType));
}

std::string Value::path() const {
  if (!parent_) return {};
  std::string prefix = parent_->path();
  // Tracing root, then key "items", then index 2, then key "port" gives "items", "items[2]" and
  // "items[2].port"; an element of a root array gives "[2]".
  if (!key_) return prefix + "[" + std::to_string(index_) + "]";
  return prefix.empty() ? std::string(*key_) : prefix + "." + std::string(*key_);
}

std::string Value::description() const {
  // Numbers show their literal text, e.g. "number 1.5". Booleans are named bool, and any other
  // kind uses nlohmann's type name, such as string or object.
  switch (node_->type()) {
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number " + node_->dump();
    case nlohmann::json::value_t::boolean:
      return "bool";
    default:
      return node_->type_name();
  }
}

Status decode(const Value& value, std::string& target) {
  return assignUnlessNull(value, target, &Value::string);
}
Status decode(const Value& value, int64_t& target) {
  return assignUnlessNull(value, target, &Value::integer);
}
Status decode(const Value& value, double& target) { return assignUnlessNull(value, target, &Value::number); }
Status decode(const Value& value, bool& target) { return assignUnlessNull(value, target, &Value::boolean); }

}  // namespace zarn::json
