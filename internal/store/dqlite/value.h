#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/time.h"

namespace zarn::store::dqlite {

using Blob = std::vector<uint8_t>;

// A value crossing the wire in either direction. NULL is std::monostate; times travel as text in
// the stored form and come back as Time from columns declared TIMESTAMP.
class Value {
 public:
  using Variant = std::variant<std::monostate, int64_t, double, std::string, Blob, bool, Time>;

  Value() = default;
  Value(std::nullopt_t) {}
  Value(std::nullptr_t) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(bool v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  // Built in place: a temporary string moved into the variant costs a copy and makes g++ 12 at
  // -O3 warn about freeing its inline buffer (-Wfree-nonheap-object).
  Value(std::string_view v) : v_(std::in_place_type<std::string>, v) {}
  Value(const char* v) : v_(std::in_place_type<std::string>, v) {}
  Value(Blob v) : v_(std::move(v)) {}
  Value(Time v) : v_(v) {}
  // Absent optional values are stored as NULL.
  template <typename T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  const Variant& variant() const { return v_; }
  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }

 private:
  Variant v_;
};

using Params = std::vector<Value>;

// Copies a column value into a typed target. Fails on NULL for a plain target and on a
// storage type the target cannot hold.
Status scanValue(const Value& v, int64_t& out);
Status scanValue(const Value& v, int& out);
Status scanValue(const Value& v, double& out);
Status scanValue(const Value& v, bool& out);
Status scanValue(const Value& v, std::string& out);
Status scanValue(const Value& v, Blob& out);
Status scanValue(const Value& v, Time& out);
template <typename T>
Status scanValue(const Value& v, std::optional<T>& out) {
  if (v.isNull()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto st = scanValue(v, inner); !st) return st;
  out = std::move(inner);
  return {};
}

// One result row. scan() copies the columns, in order, into the given targets.
class Row {
 public:
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}

  template <typename... Ts>
  Status scan(Ts&... targets) const {
    if (sizeof...(Ts) != values_.size()) return fail(columnCountError(sizeof...(Ts)));
    size_t i = 0;
    Status st;
    ((st = st ? scanColumn(i++, targets) : st), ...);
    return st;
  }

 private:
  template <typename T>
  Status scanColumn(size_t i, T& target) const {
    auto st = scanValue(values_[i], target);
    if (!st) return wrapped("scan column " + std::to_string(i), st.error());
    return st;
  }
  std::string columnCountError(size_t targets) const;

  std::vector<Value> values_;
};

// A complete query result: column names and every row, read off the connection before it returns.
struct Rows {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  int parts = 0;  // the messages the node sent it in

  auto begin() const { return rows.begin(); }
  auto end() const { return rows.end(); }
};

struct ExecResult {
  int64_t lastInsertId = 0;
  int64_t rowsAffected = 0;
};

}  // namespace zarn::store::dqlite
