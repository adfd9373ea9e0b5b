#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "internal/core/error.h"
#include "tools/zarnctl/api.h"
#include "tools/zarnctl/session.h"
#include "tools/zarnctl/views.h"

namespace zarn::ctl {

// An answer for the caller: with -o json the API's body unchanged, for scripts; else `table`.
inline void printAnswer(const GlobalOptions& options, const std::string& body, const Table& table) {
  std::cout << (options.json() ? body : table.render()) << std::flush;
}

template <typename Record>
Table tableOfAnswer(const std::vector<Record>& records) {
  return tableOf(records);
}
template <typename Record>
Table tableOfAnswer(const Record& record) {
  return tableOf(std::vector<Record>{record});
}

// An answer of the API, a list or one record, printed.
template <typename Answer>
Status printAnswerOf(const GlobalOptions& options, const std::string& body) {
  auto answer = Api::decodeAnswer<Answer>(body);
  if (!answer) return fail(answer.error());
  printAnswer(options, body, tableOfAnswer(*answer));
  return {};
}

// A read-only route, its answer printed.
template <typename Answer>
Status showRoute(Session& session, const std::string& path) {
  auto api = session.signedIn();
  if (!api) return fail(api.error());
  auto body = api->call("GET", path);
  if (!body) return fail(body.error());
  return printAnswerOf<Answer>(session.options(), *body);
}

}  // namespace zarn::ctl
