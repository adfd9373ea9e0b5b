/*
 * Decides from --lang, else from the locale variables, whether English is wanted; only the first
 * variable that is set and not empty decides.
 */
#include "tools/zarnctl/language.h"

namespace zarn::ctl {

bool wantsEnglish(std::string_view lang, const Environment& env) {
  if (!lang.empty()) return lang == "en";
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = env(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view locale(value);
    return locale == "en" || locale.starts_with("en_") || locale.starts_with("en.") ||
           locale.starts_with("en@");
  }
  return false;
}

}  // namespace zarn::ctl
