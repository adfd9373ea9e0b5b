#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/api/router.h"
#include "internal/core/error.h"

namespace zarn::api {

struct ConsoleFile {
  std::string contentType;
  std::string body;
};

// The web console's built files, read once at start so that no request path ever reaches the
// file system: index.html and the files of assets/, whose names carry a hash of their content.
class ConsoleFiles {
 public:
  ConsoleFiles() = default;
  // Fails when `dir` has no index.html, or a file cannot be read.
  static Result<ConsoleFiles> load(const std::string& dir);

  const ConsoleFile* index() const { return index_ ? &*index_ : nullptr; }
  const ConsoleFile* asset(std::string_view name) const;

 private:
  std::optional<ConsoleFile> index_;
  std::map<std::string, ConsoleFile, std::less<>> assets_;
};

// Where the console's files are: ZARN_UI_PATH, or "web/dist" beside the working directory.
std::string consoleDir();

// GET /ui/, /ui/index.html and /ui/assets/{file}, anonymous. index.html is never cached, the
// hashed assets for a year; every answer carries a Content-Security-Policy that lets the page
// load and reach only this origin. With no files loaded every route answers 404.
class ConsoleHandler : public Mounter {
 public:
  explicit ConsoleHandler(ConsoleFiles files = {}) : files_(std::move(files)) {}
  void Mount(Router& router) override;

 private:
  ConsoleFiles files_;
};

}  // namespace zarn::api
