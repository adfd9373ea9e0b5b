/*
 * Writes a small built console under a temporary directory, with a secret file one level above
 * dist. The files are loaded, dist is then deleted, and the routes are fetched, so every answer
 * must come from memory. The checks cover status, body, content type, caching and the three
 * security headers, including traversal attempts and paths outside the routes. A missing directory
 * must fail to load with NotFound, and a handler with no files must answer 404 while still sending
 * the policy.
 */
#include "internal/api/console_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/api/new_router.h"
#include "internal/testsupport/test_node.h"

namespace zarn::api {
namespace {

namespace fs = std::filesystem;

// Copied, not shared with the handler, so any change to the served policy fails the test.
constexpr std::string_view kConsolePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

void writeConsoleFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of the statement, before anything reads
  // the file.
  std::ofstream(path) << text;
}

struct ConsoleAnswer {
  int status;
  std::string body;
  std::string contentType;
  std::string cacheControl;
  std::string policy;
  std::string nosniff;
  std::string referrer;
};

// The headers are copied out. The 404 cases expect an empty Cache-Control from a header that was
// never set.
ConsoleAnswer fetch(const Router& router, const std::string& target) {
  Request req("GET", target);
  Response res;
  router.serve(req, res);
  const Headers& h = res.headers();
  return {res.status(),
          res.body(),
          std::string(h.get("Content-Type")),
          std::string(h.get("Cache-Control")),
          std::string(h.get("Content-Security-Policy")),
          std::string(h.get("X-Content-Type-Options")),
          std::string(h.get("Referrer-Policy"))};
}

class ConsoleHandlerTest : public ::testing::Test {
 protected:
  // A built console beside a file that must never be served.
  ConsoleHandlerTest() {
    const fs::path root(dir.path());
    // Lies outside dist, so it could be reached only by climbing out of the served directory.
    writeConsoleFile(root / "secret.txt", "secret");
    writeConsoleFile(root / "dist/index.html", "<!doctype html><title>zarn</title>");
    // Sits in dist but is neither the index nor under assets, so no route serves it.
    writeConsoleFile(root / "dist/other.html", "other");
    writeConsoleFile(root / "dist/assets/app-1a2b.js", "console.log(1)");
    writeConsoleFile(root / "dist/assets/app-3c4d.css", "body{}");
  }

  // The router keeps a pointer to the fixture's handler, so the handler must outlive the router it
  // returns.
  Router routerOver(ConsoleFiles files) {
    handler = ConsoleHandler(std::move(files));
    return NewRouter(nullptr, {&handler});
  }

  testsupport::TempDir dir;
  ConsoleHandler handler;
};

TEST_F(ConsoleHandlerTest, ServesTheBuiltFilesFromMemoryWithTheirCachingAndPolicy) {
  auto files = ConsoleFiles::load(dir.path() + "/dist");
  ASSERT_TRUE(files) << files.error().message();
  const Router router = routerOver(std::move(*files));
  fs::remove_all(dir.path() + "/dist");  // read once at start: a request never reaches the disk

  const std::string page = "<!doctype html><title>zarn</title>";
  const std::string html = "text/html; charset=utf-8";
  const std::string immutable = "public, max-age=31536000, immutable";
  struct Case {
    std::string target;
    int status;
    std::string body, contentType, cacheControl;
  };
  const Case cases[] = {
      {"/ui/", 200, page, html, "no-cache"},
      {"/ui/index.html", 200, page, html, "no-cache"},
      {"/ui/assets/app-1a2b.js", 200, "console.log(1)", "text/javascript; charset=utf-8", immutable},
      {"/ui/assets/app-3c4d.css", 200, "body{}", "text/css; charset=utf-8", immutable},
      {"/ui/assets/app-0000.js", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"/ui/assets/%2e%2e%2f%2e%2e%2fsecret.txt", 404, "404 page not found\n", "text/plain; charset=utf-8",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const ConsoleAnswer got = fetch(router, c.target);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.contentType, c.contentType);
    EXPECT_EQ(got.cacheControl, c.cacheControl);
    EXPECT_EQ(got.policy, kConsolePolicy);
    EXPECT_EQ(got.nosniff, "nosniff");
    EXPECT_EQ(got.referrer, "no-referrer");
  }
  // Other paths are the router's plain 404, the root among them.
  for (const std::string target : {"/", "/ui", "/ui/other.html", "/ui/../secret.txt", "/ui/assets/x/y.js"}) {
    SCOPED_TRACE(target);
    const ConsoleAnswer got = fetch(router, target);
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.body, "404 page not found\n");
  }
}

TEST_F(ConsoleHandlerTest, WithoutItsFilesTheConsoleIsNotFound) {
  // The missing index.html surfaces as a NotFound error.
  const auto missing = ConsoleFiles::load(dir.path() + "/nowhere");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrorKind::NotFound)) << missing.error().message();

  // An empty ConsoleFiles has no index and no assets, so every route goes through answer()'s 404
  // branch.
  const Router router = routerOver(ConsoleFiles{});
  for (const std::string target : {"/ui/", "/ui/index.html", "/ui/assets/app-1a2b.js"}) {
    SCOPED_TRACE(target);
    const ConsoleAnswer got = fetch(router, target);
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.policy, kConsolePolicy);
  }
}

}  // namespace
}  // namespace zarn::api
