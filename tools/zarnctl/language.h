#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zarn::ctl {

// How zarnctl reads an environment variable; null when unset.
using Environment = std::function<const char*(const char* name)>;

// Whether the server's messages are wanted in English: as --lang says ("en" or "ru") when given,
// else when the locale is English: the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty names "en" ("en", "en_US.UTF-8", …).
bool wantsEnglish(std::string_view lang, const Environment& env);

}  // namespace zarn::ctl
