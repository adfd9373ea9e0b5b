/*
 * Checks how a request target is split, unescaped and refused: query lookup, and the accepted and
 * rejected target forms.
 */
#include "internal/api/request.h"

#include <gtest/gtest.h>

namespace zarn::api {
namespace {

TEST(RequestTest, QueryParametersAreUnescapedAndTheFirstValueCounts) {
  struct Case {
    std::string_view target, name, want;
  };
  // Both %20 and + read as a space, names are unescaped and matched case-sensitively, a pair with
  // a bad escape or a ; is passed over for the next one, and a bare name reads as empty.
  const Case cases[] = {
      {"/api/v1/disk?poolId=p1", "poolId", "p1"},
      {"/api/v1/disk?poolId=a%20b+c", "poolId", "a b c"},
      {"/api/v1/disk?pool%49d=p2", "poolId", "p2"},
      {"/api/v1/disk?poolId=first&poolId=second", "poolId", "first"},
      {"/api/v1/disk?poolId=%zz&poolId=good", "poolId", "good"},
      {"/api/v1/disk?poolId=x;y&poolId=z", "poolId", "z"},
      {"/api/v1/disk?poolId", "poolId", ""},
      {"/api/v1/disk?poolid=p1", "poolId", ""},
      {"/api/v1/disk", "poolId", ""},
  };
  for (const auto& c : cases) {
    Request req("GET", c.target);
    EXPECT_EQ(req.query(c.name), c.want) << c.target;
    EXPECT_EQ(req.path(), "/api/v1/disk");
  }
}

TEST(RequestTest, TargetsThatAreNotEscapedPathsAreRefused) {
  Request req;
  for (const char* target : {"/a%zz", "/a%2", "*", "http://host/a", ""})
    EXPECT_FALSE(req.setTarget(target)) << target;
  EXPECT_TRUE(req.setTarget("/a%2Fb%20c"));
  EXPECT_EQ(req.path(), "/a/b c");
  // routingPath keeps the escapes that path() decodes, %2F included.
  EXPECT_EQ(req.routingPath(), "/a%2Fb%20c");
}

}  // namespace
}  // namespace zarn::api
