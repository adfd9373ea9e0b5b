/*
 * Puts arguments into the two-language message patterns and wraps the results as Text or Error
 * values. textOf fills both patterns with the same arguments, and both errorOf overloads build on
 * it.
 */
#include "internal/domain/message.h"

#include <vector>

namespace zarn::domain {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  const std::vector<std::string_view> values(args);
  std::string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    const size_t close = pattern.find('}', i);
    // Since close is the first '}' from i, close == i + 2 holds only for '{', one character, '}',
    // so "{12}" or "{x}" stay literal.
    const bool placeholder =
        pattern[i] == '{' && close == i + 2 && pattern[i + 1] >= '0' && pattern[i + 1] <= '9';
    const size_t index = placeholder ? static_cast<size_t>(pattern[i + 1] - '0') : values.size();
    // Ordinary characters and digits past the argument count both land here and are copied one at
    // a time.
    if (index >= values.size()) {
      out += pattern[i];
      continue;
    }
    out.append(values[index]);
    // Jumping to the closing brace means an inserted argument is never rescanned, so an argument
    // "{1}" stays as written.
    i = close;
  }
  return out;
}

Text textOf(const Message& message, std::initializer_list<std::string_view> args) {
  return Text{fill(message.russian, args), fill(message.english, args)};
}

Error errorOf(const Text& text, ErrorKind kind) { return Error(text.russian, text.english, kind); }

Error errorOf(const Message& message, ErrorKind kind, std::initializer_list<std::string_view> args) {
  return errorOf(textOf(message, args), kind);
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.append(1, '\'').append(text).append(1, '\'');
  return out;
}

}  // namespace zarn::domain
