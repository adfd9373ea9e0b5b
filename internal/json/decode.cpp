#include "internal/json/decode.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/core/utf8.h"

namespace zarn::json {
namespace {

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// nlohmann's texts start with "[json.exception.parse_error.101] "; ours start with "json: ".
std::string parseErrorText(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (const auto end = text.find("] ");
      text.starts_with("[json.exception.") && end != std::string_view::npos) {
    text.remove_prefix(end + 2);
  }
  return "json: " + std::string(text);
}

}  // namespace

Document::Document(std::unique_ptr<nlohmann::ordered_json> root) : root_(std::move(root)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// Reading from a stream stops after the first value, where json::parse would insist on the
// end of the text.
Result<Document> Document::parse(std::string_view text) {
  if (isBlank(text)) return zarn::fail("json: empty body");
  std::istringstream in(toValidUtf8(text));
  auto root = std::make_unique<nlohmann::ordered_json>();
  try {
    in >> *root;
  } catch (const nlohmann::json::exception& e) {
    return zarn::fail(parseErrorText(e));
  }
  return Document(std::move(root));
}

Value Document::root() const { return Value(*root_); }

}  // namespace zarn::json
