#pragma once

#include <string>
#include <string_view>

namespace zarn::log {

// Appends `text` as one value of a log line. It stays bare unless it is empty or holds a space,
// "=", a double quote, a non-printing or white-space character or invalid UTF-8; then it is
// written in double quotes with backslash escapes, so that every line splits back into its pairs.
void appendValue(std::string& out, std::string_view text);

// `text` in double quotes with the same escapes, always: how errors show a piece of SQL or a
// name, line breaks included, on one line.
std::string quote(std::string_view text);

}  // namespace zarn::log
