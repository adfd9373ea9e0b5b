/*
 * Checks that canonicalServerURL maps each way a person may type a server to one canonical form,
 * and refuses the rest.
 */
#include "tools/zarnctl/session.h"

#include <gtest/gtest.h>

namespace zarn::zarnctl {
namespace {

TEST(ServerURLTest, ReadsEveryFormPeopleTypeAsOne) {
  const struct {
    const char* typed;
    const char* canonical;  // "" when refused
  } cases[] = {
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"HTTP://Zarn.Example:80", "http://zarn.example:80"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"https://127.0.0.1:8443", ""},
      {"ftp://127.0.0.1:21", ""},
      {"127.0.0.1", ""},
      {"http://127.0.0.1:8080/api", ""},
      {":8080", ""},
      {"h:0", ""},
      {"", ""},
  };
  // value_or("") turns a refusal into the empty string, so refused cases compare equal to "" in
  // the table.
  for (const auto& c : cases) EXPECT_EQ(canonicalServerURL(c.typed).value_or(""), c.canonical) << c.typed;
}

}  // namespace
}  // namespace zarn::zarnctl
