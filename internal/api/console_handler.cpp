/*
 * Reads the web console's index.html and the regular files in assets/ into memory once, then
 * serves three GET routes from that memory alone. A request's {file} is only a key into the asset
 * map and is never joined to a path, so a name that was not loaded is a 404. Every answer, 404
 * included, gets the security headers from secure(). The content type is fixed at load from the
 * file's extension, falling back to application/octet-stream.
 */
#include "internal/api/console_handler.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "internal/core/file.h"

namespace zarn::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// Matching is exact and case-sensitive on the last extension. "app.min.js" gives ".js", while
// ".JS" falls back to octet-stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kContentTypes = {{
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
}};

std::string contentTypeOf(const fs::path& file) {
  const std::string ext = file.extension().string();
  for (const auto& [known, type] : kContentTypes) {
    if (ext == known) return std::string(type);
  }
  return "application/octet-stream";
}

Result<ConsoleFile> readConsoleFile(const fs::path& path, std::string contentType) {
  auto body = readFile(path.string());
  if (!body) return fail(body.error());
  return ConsoleFile{std::move(contentType), std::move(*body)};
}

// answer() calls this before branching, so the 404 answers carry the same policy.
void secure(Response& res) {
  Headers& headers = res.headers();
  headers.set("Content-Security-Policy", std::string(kContentSecurityPolicy));
  headers.set("X-Content-Type-Options", "nosniff");
  headers.set("Referrer-Policy", "no-referrer");
}

void answer(Response& res, const ConsoleFile* file, std::string_view cacheControl) {
  secure(res);
  // A 404 sets no Cache-Control.
  if (file == nullptr) {
    res.setStatus(404);
    res.headers().set("Content-Type", "text/plain; charset=utf-8");
    res.write("404 page not found\n");
    return;
  }
  res.setStatus(200);
  res.headers().set("Content-Type", file->contentType);
  res.headers().set("Cache-Control", std::string(cacheControl));
  res.setBody(file->body);
}

// Index is revalidated on each load so that a new build's asset names are picked up. The hashed
// assets are kept for 31536000 seconds, which is 365 days.
constexpr std::string_view kNeverCached = "no-cache";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

}  // namespace

Result<ConsoleFiles> ConsoleFiles::load(const std::string& dir) {
  ConsoleFiles files;
  // A missing or unreadable index.html fails the whole load.
  auto index = readConsoleFile(fs::path(dir) / "index.html", "text/html; charset=utf-8");
  if (!index) return fail(index.error());
  files.index_ = std::move(*index);

  std::error_code ec;
  // With the error_code overload, a missing assets/ directory ends the loop with ec set to
  // no_such_file_or_directory and is tolerated below. Subdirectories are skipped, not descended
  // into.
  for (const auto& entry : fs::directory_iterator(fs::path(dir) / "assets", ec)) {
    if (!entry.is_regular_file()) continue;
    auto file = readConsoleFile(entry.path(), contentTypeOf(entry.path()));
    if (!file) return fail(file.error());
    // Keyed by bare file name. std::less<> lets asset() look up by string_view without building a
    // string.
    files.assets_.emplace(entry.path().filename().string(), std::move(*file));
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return fail("read " + (fs::path(dir) / "assets").string() + ": " + ec.message());
  }
  return files;
}

const ConsoleFile* ConsoleFiles::asset(std::string_view name) const {
  const auto it = assets_.find(name);
  return it == assets_.end() ? nullptr : &it->second;
}

std::string consoleDir() {
  const char* dir = std::getenv("ZARN_UI_PATH");
  // An empty ZARN_UI_PATH counts as unset.
  return dir && *dir ? dir : "web/dist";
}

void ConsoleHandler::Mount(Router& router) {
  // "/ui/" and "/ui/index.html" share one handler, and each handler reads only the loaded files.
  auto index = [this](Request&, Response& res) { answer(res, files_.index(), kNeverCached); };
  router.get("/ui/", index, Blocking::No);
  router.get("/ui/index.html", index, Blocking::No);
  // {file} is a single path segment, so "/ui/assets/x/y.js" never reaches this handler.
  router.get(
      "/ui/assets/{file}",
      [this](Request& req, Response& res) { answer(res, files_.asset(req.pathParam("file")), kImmutable); },
      Blocking::No);
}

}  // namespace zarn::api
