#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"
#include "tools/zarnctl/names.h"
#include "tools/zarnctl/owners.h"
#include "tools/zarnctl/session.h"
#include "tools/zarnctl/views.h"

namespace zarn::ctl {

// How people see an answer: as a table, or each record as its keys and values.
enum class View { Table, Record };

inline std::string rendered(const Table& table, View view) {
  return view == View::Table ? table.render() : table.renderRecords();
}

// An answer for the caller: with -o json the API's body unchanged, for scripts; else `table`.
inline void printAnswer(const GlobalOptions& options, const std::string& body, const Table& table,
                        View view = View::Table) {
  std::cout << (options.json() ? body : rendered(table, view)) << std::flush;
}

// The table of an answer, other records named where its rows refer to them.
template <typename Record>
Table tableOfAnswer(const Api& api, const std::vector<Record>& records) {
  if constexpr (requires { relatedNames(api, records); }) {
    return tableOf(records, relatedNames(api, records));
  } else {
    return tableOf(records);
  }
}
template <typename Record>
Table tableOfAnswer(const Api& api, const Record& record) {
  return tableOfAnswer(api, std::vector<Record>{record});
}

// An answer of the API, a list or one record, printed.
template <typename Answer>
Status printAnswerOf(const Api& api, const GlobalOptions& options, const std::string& body,
                     View view = View::Table) {
  auto answer = Api::decodeAnswer<Answer>(body);
  if (!answer) return fail(answer.error());
  // No names are looked up for a table nobody reads.
  std::cout << (options.json() ? body : rendered(tableOfAnswer(api, *answer), view)) << std::flush;
  return {};
}

// A read-only route, its answer printed; an administrator's list names whose each record is.
template <typename Answer>
Status showRoute(Session& session, const std::string& path, View view = View::Table) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  std::string asked = path;
  if constexpr (OwnedRecords<Answer>) asked = ownedListPath(*api, session.options(), path);
  // Each page after the first is asked for by its Link, which keeps withProject.
  auto body = api->read<Answer>(asked);
  if (!body) return fail(body.error());
  return printAnswerOf<Answer>(*api, session.options(), *body, view);
}

}  // namespace zarn::ctl
