#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/core/time.h"
#include "internal/store/dqlite/statement_names.h"
#include "internal/store/query.h"
#include "internal/store/statement.h"

namespace zarn::store {

// The columns of a twin table that an agent's report sets, read and written apart from the rest
// of the row: folding a report compares only these with what it says, and writes only these (and
// the update time) where they differ. `State` holds the row's ID, the keys a report finds the
// row by, and the reported values. `keys` ties ID and those keys in `keyColumns` order ("id,
// spec_name"); `values` ties the reported values in `valueColumns` order ("phase, status_port"),
// phase among them.
template <typename State, typename Keys, typename Values>
class ReportedColumns {
 public:
  ReportedColumns(std::string_view table, std::string_view keyColumns, std::string_view valueColumns,
                  Keys keys, Values values)
      : keys_(keys),
        values_(values),
        selectOfKind_(
            selectFrom(table, std::string(keyColumns) + ", " + std::string(valueColumns), "WHERE kind = ?")),
        update_(
            updateColumns(table, std::string(valueColumns) + ", updated_at", "WHERE id = ? AND phase = ?")) {
    dqlite::nameStatement(std::string(table) + ".FindReportedStates", selectOfKind_);
    dqlite::nameStatement(std::string(table) + ".UpdateReportedState", update_);
  }

  // The state of every row of `kind`.
  template <Querier Q>
  Result<std::vector<State>> allOfKind(Q& q, const Context& ctx, std::string_view kind) const {
    return queryAll(q, ctx, selectOfKind_, {kind}, [this](const dqlite::Row& row) -> Result<State> {
      State state;
      if (auto st = scanFields(row, std::tuple_cat(keys_(state), values_(state))); !st)
        return fail(st.error());
      return state;
    });
  }

  // Writes the reported values of `state` and the update time `at`, only while the row exists and
  // is still in `phase`, as it was read: a row that a handler moved on or deleted meanwhile keeps
  // what the handler left. True when it was written.
  template <Querier Q>
  Result<bool> update(Q& q, const Context& ctx, const State& state, Time at, std::string_view phase) const {
    auto params = paramsOf(values_(state));
    params.insert(params.end(), {at, state.ID, phase});
    auto done = q.exec(ctx, update_, params);
    if (!done) return fail(done.error());
    return done->rowsAffected > 0;
  }

 private:
  Keys keys_;
  Values values_;
  std::string selectOfKind_, update_;
};

template <typename State, typename Keys, typename Values>
ReportedColumns<State, Keys, Values> reportedColumnsOf(std::string_view table, std::string_view keyColumns,
                                                       std::string_view valueColumns, Keys keys,
                                                       Values values) {
  return ReportedColumns<State, Keys, Values>(table, keyColumns, valueColumns, keys, values);
}

}  // namespace zarn::store
