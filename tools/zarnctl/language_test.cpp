/*
 * Table test of wantsEnglish, with each case's environment faked from a map so the process's own
 * locale plays no part.
 */
#include "tools/zarnctl/language.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zarn::ctl {
namespace {

// --lang decides; without it the first locale variable that is set and not empty.
TEST(LanguageTest, LangDecidesElseTheFirstLocaleVariableSet) {
  struct Case {
    std::string lang;
    std::map<std::string, std::string> env;
    bool english;
  };
  // The cases cover an empty environment, English and other locales, a prefix that only looks
  // English ("eno_XX"), the order of the three variables, an empty LC_ALL being skipped, and
  // --lang overriding the locale both ways.
  const Case cases[] = {
      {"", {}, false},
      {"", {{"LANG", "en_US.UTF-8"}}, true},
      {"", {{"LANG", "en"}}, true},
      {"", {{"LANG", "ru_RU.UTF-8"}}, false},
      {"", {{"LANG", "C.UTF-8"}}, false},
      {"", {{"LANG", "eno_XX"}}, false},
      {"", {{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, true},
      {"", {{"LC_ALL", "ru_RU.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, false},
      {"", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, true},
      {"ru", {{"LANG", "en_US.UTF-8"}}, false},
      {"en", {{"LANG", "ru_RU.UTF-8"}}, true},
  };
  for (const auto& c : cases) {
    const auto env = [&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      // Names missing from the map give nullptr, the Environment form of an unset variable.
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(wantsEnglish(c.lang, env), c.english)
        << "--lang " << c.lang << " with " << c.env.size() << " variables";
  }
}

}  // namespace
}  // namespace zarn::ctl
