#include "internal/json/decode.h"

#include <nlohmann/json.hpp>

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

// Deeper values are refused, as Go's decoder refuses them: no record is nested more than a few
// levels, and every level of a nested array or object costs a heap block, so a body of nothing
// but brackets would cost the server some hundred times its size in memory and seconds to build.
constexpr std::size_t kMaxDepth = 10'000;

// nlohmann's own tree builder, stopping at a level past kMaxDepth.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
  explicit DepthLimitedBuilder(nlohmann::ordered_json& root) : Base(root) {}

  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  bool enter() { return ++depth_ <= kMaxDepth; }

  std::size_t depth_ = 0;
};

}  // namespace

Document::Document(std::unique_ptr<nlohmann::ordered_json> root) : root_(std::move(root)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// A parse that is not strict stops after the first value, where json::parse would insist on
// the end of the text. The builder stops only for depth; syntax errors throw.
Result<Document> Document::parse(std::string_view text) {
  if (isBlank(text)) return zarn::fail("json: empty body");
  const std::string valid = toValidUtf8(text);
  auto root = std::make_unique<nlohmann::ordered_json>();
  try {
    DepthLimitedBuilder builder(*root);
    if (!nlohmann::ordered_json::sax_parse(valid, &builder, nlohmann::json::input_format_t::json, false)) {
      return zarn::fail("json: exceeded max depth");
    }
  } catch (const nlohmann::json::exception& e) {
    return zarn::fail(parseErrorText(e));
  }
  return Document(std::move(root));
}

Value Document::root() const { return Value(*root_); }

}  // namespace zarn::json
