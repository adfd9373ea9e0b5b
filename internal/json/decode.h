#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace zarn::json {

// One parsed JSON value: the first value of a text, whatever follows it left unread.
class Document {
 public:
  // Fails on an empty text and on malformed JSON. Invalid UTF-8 bytes in strings read as
  // U+FFFD rather than failing.
  static Result<Document> parse(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Value root() const;

 private:
  explicit Document(std::unique_ptr<nlohmann::ordered_json> root);

  std::unique_ptr<nlohmann::ordered_json> root_;
};

// Fills `target` from the first JSON value of `body`. Unknown members are ignored; member
// names match a record's keys exactly or, failing that, without regard to case; JSON null
// leaves the target as it was.
template <typename T>
Status decodeBody(std::string_view body, T& target) {
  auto document = Document::parse(body);
  if (!document) return zarn::fail(document.error());
  return decode(document->root(), target);
}

}  // namespace zarn::json
