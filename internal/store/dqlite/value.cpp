/*
 * Converts column Values into typed targets for Row::scan. Each scanValue accepts its matching
 * alternative and a few compatible ones: a boolean as 0 or 1, an integer as a float or as a test
 * against zero, and text and blob as each other's bytes. Any other alternative fails with an error
 * naming both the stored type and the target.
 */
#include "internal/store/dqlite/value.h"

namespace zarn::store::dqlite {

namespace {

const char* typeName(const Value& v) {
  // Listed in the order of Value::Variant's alternatives, so the variant index picks the name.
  static constexpr const char* names[] = {"NULL", "integer", "float", "text", "blob", "boolean", "time"};
  return names[v.variant().index()];
}

Error mismatch(const Value& v, const char* target) {
  return Error(std::string("cannot read ") + typeName(v) + " into " + target);
}

template <typename T>
const T* as(const Value& v) {
  return std::get_if<T>(&v.variant());
}

}  // namespace

Status scanValue(const Value& v, int64_t& out) {
  if (auto p = as<int64_t>(v)) return out = *p, Status{};
  if (auto p = as<bool>(v)) return out = *p ? 1 : 0, Status{};
  return fail(mismatch(v, "integer"));
}

Status scanValue(const Value& v, int& out) {
  int64_t wide = 0;
  if (auto st = scanValue(v, wide); !st) return st;
  // Narrowing to int: a value outside the 32-bit range, such as 3000000000, fails instead of
  // wrapping.
  if (wide < INT32_MIN || wide > INT32_MAX) return fail("integer " + std::to_string(wide) + " out of range");
  out = int(wide);
  return {};
}

Status scanValue(const Value& v, double& out) {
  if (auto p = as<double>(v)) return out = *p, Status{};
  if (auto p = as<int64_t>(v)) return out = double(*p), Status{};
  return fail(mismatch(v, "float"));
}

Status scanValue(const Value& v, bool& out) {
  if (auto p = as<bool>(v)) return out = *p, Status{};
  if (auto p = as<int64_t>(v)) return out = *p != 0, Status{};
  return fail(mismatch(v, "boolean"));
}

Status scanValue(const Value& v, std::string& out) {
  if (auto p = as<std::string>(v)) return out = *p, Status{};
  if (auto p = as<Blob>(v)) return out.assign(p->begin(), p->end()), Status{};
  return fail(mismatch(v, "text"));
}

Status scanValue(const Value& v, Blob& out) {
  if (auto p = as<Blob>(v)) return out = *p, Status{};
  if (auto p = as<std::string>(v)) return out.assign(p->begin(), p->end()), Status{};
  return fail(mismatch(v, "blob"));
}

Status scanValue(const Value& v, Time& out) {
  if (auto p = as<Time>(v)) return out = *p, Status{};
  // A time column whose text could not be parsed arrives as text, and the error quotes that text.
  if (auto p = as<std::string>(v)) return fail("unreadable time \"" + *p + "\"");
  return fail(mismatch(v, "time"));
}

std::string Row::columnCountError(size_t targets) const {
  return "scan: " + std::to_string(targets) + " targets for " + std::to_string(values_.size()) + " columns";
}

}  // namespace zarn::store::dqlite
