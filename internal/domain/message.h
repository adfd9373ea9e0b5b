#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/core/language.h"

namespace zarn::domain {

// One text of a family's catalogue of what the API answers: its key, and the text in the
// system's own words (exactly as the API has always answered it) and in English, with {0}, {1},
// … where the arguments go.
struct Message {
  std::string_view key;
  std::string_view russian;
  std::string_view english;
};

// A finished text in both languages.
struct Text {
  std::string russian;
  std::string english;

  const std::string& in(Language language) const { return language == Language::English ? english : russian; }
};

// `pattern` with {0}, {1}, … replaced by the arguments in order; a brace that names no argument
// stays as written.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// The message with its arguments, in both languages.
Text textOf(const Message& message, std::initializer_list<std::string_view> args = {});

// An error of `kind` whose message is the text in the system's own words, English carried along.
Error errorOf(const Text& text, ErrorKind kind);
// The same, made from a message and its arguments.
Error errorOf(const Message& message, ErrorKind kind, std::initializer_list<std::string_view> args = {});

// A refusal of the caller's request (ErrorKind::Refused) with the message and its arguments.
inline tl::unexpected<Error> refusal(const Message& message,
                                     std::initializer_list<std::string_view> args = {}) {
  return fail(errorOf(message, ErrorKind::Refused, args));
}

// "'name'": how texts quote what the caller sent.
std::string quoted(std::string_view text);

}  // namespace zarn::domain
