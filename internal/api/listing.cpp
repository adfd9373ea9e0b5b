/*
 * Turns a page key into an opaque cursor and back, reads the limit and after parameters from a
 * query into a page request, and builds the Link value for the following page. encodeCursor writes
 * "<number>.<text>" as unpadded base64url. decodeCursor accepts only text that encodeCursor could
 * have produced, within length bounds and without control characters. nextPageLink copies the
 * request's path and other query pairs, escaped for the Link header, and appends a fresh limit and
 * a cursor for the next page.
 */
#include "internal/api/listing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "internal/api/url.h"
#include "internal/api/validation_error.h"
#include "internal/domain/messages/common.h"

namespace zarn::api {

namespace {

constexpr std::string_view kBase64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A cursor's text holds an id or a device's display name; anything longer was never handed out.
constexpr size_t kMaxCursorTextBytes = 512;
// The 20 covers the longest int64 text, "-9223372036854775808", and the 1 is the dot. That makes
// 533 bytes, 533·4/3 = 710 characters, plus 4 spare, 714 in all. Longer input is refused before
// any decoding work.
constexpr size_t kMaxCursorChars = (20 + 1 + kMaxCursorTextBytes) * 4 / 3 + 4;

std::string base64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    // Only the low `held` bits matter, and held stays below 14. Older bits shifting out of the
    // 32-bit value lose nothing. For example, the byte 0x4D sets held to 8, emits (0x4D>>2)&63 =
    // 19, which is 'T', and leaves 2 bits.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kBase64URL[(bits >> held) & 0x3F];
    }
  }
  // Leftover bits are filled on the right with zeros, and no '=' padding follows. In the 0x4D
  // example, (0x4D<<4)&63 = 16 gives 'Q', so the result is "TQ".
  if (held > 0) out += kBase64URL[(bits << (6 - held)) & 0x3F];
  return out;
}

// The bytes of unpadded base64url text; nullopt for any other character, a length no encoding
// has, or bits left over that an encoder would have written as zeros.
std::optional<std::string> fromBase64URL(std::string_view text) {
  // A length of 1 mod 4 leaves 6 bits, less than a byte, which no encoder produces.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const size_t value = kBase64URL.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  // The 2 or 4 bits left over must be zero, so each key has exactly one accepted cursor.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return out;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.starts_with('+')) return std::nullopt;
  return value;
}

// 1 to kMaxPageLimit in decimal digits; nothing else, however it would read.
std::optional<size_t> pageLimit(std::string_view text) {
  // Four digits at most keeps the parse in range and lets "0001" through. Longer digit strings are
  // refused before parsing.
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto value = static_cast<size_t>(*wholeNumber(text));
  if (value < 1 || value > kMaxPageLimit) return std::nullopt;
  return value;
}

// `raw` with what would end the Link header's <…> or break its quoting escaped; the rest of what
// the client sent stays as it sent it.
void appendLinkSafe(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F && c != '<' && c != '>' && c != '"' && c != '\\') {
      out += c;
      continue;
    }
    out.append(1, '%').append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
  }
}

Error badLimit() {
  return newValidationError(
      domain::textOf(domain::messages::common::kBadPageLimit, {std::to_string(kMaxPageLimit)}));
}

Error badCursor() { return newValidationError(domain::textOf(domain::messages::common::kBadPageCursor)); }

}  // namespace

std::string encodeCursor(const PageKey& key) {
  return base64URL(std::to_string(key.number) + "." + key.text);
}

std::optional<PageKey> decodeCursor(std::string_view cursor) {
  if (cursor.empty() || cursor.size() > kMaxCursorChars) return std::nullopt;
  const auto bytes = fromBase64URL(cursor);
  if (!bytes) return std::nullopt;
  // The first dot ends the number, since a number never holds one, so the text itself may contain
  // dots, as in "a.b.c".
  const size_t dot = bytes->find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto number = wholeNumber(std::string_view(*bytes).substr(0, dot));
  const std::string_view text = std::string_view(*bytes).substr(dot + 1);
  if (!number || text.size() > kMaxCursorTextBytes || std::any_of(text.begin(), text.end(), isControl))
    return std::nullopt;
  return PageKey{*number, std::string(text)};
}

Result<std::optional<PageRequest>> pageRequestOf(const Request& req) {
  const QueryParam limit = findQueryParam(req.rawQuery(), "limit");
  const QueryParam after = findQueryParam(req.rawQuery(), "after");
  // Naming neither parameter asks for the whole listing, answered as before paging existed.
  if (!limit.present && !after.present) return std::optional<PageRequest>();
  // The default limit applies when only after is given.
  PageRequest request{std::nullopt, kDefaultPageLimit};
  if (limit.present) {
    // The limit is checked first, so a request with both parameters wrong reports only the limit
    // error.
    const auto value = limit.malformed ? std::nullopt : pageLimit(limit.value);
    if (!value) return fail(badLimit());
    request.limit = *value;
  }
  if (after.present) {
    request.after = after.malformed ? std::nullopt : decodeCursor(after.value);
    if (!request.after) return fail(badCursor());
  }
  return std::optional<PageRequest>(std::move(request));
}

std::string nextPageLink(const Request& req, size_t limit, const PageKey& next) {
  std::string target;
  appendLinkSafe(target, req.rawPath());
  target += '?';
  std::string name;
  forEachQueryPair(req.rawQuery(), [&](std::string_view pair) {
    // The old limit and after pairs are dropped. Every other pair keeps its place and is followed
    // by '&', so the new limit and after always come last.
    if (queryPairName(pair, name) && (name == "limit" || name == "after")) return;
    appendLinkSafe(target, pair);
    target += '&';
  });
  // The limit is the one this page was served with, which is 100 when the client gave only after.
  target += "limit=" + std::to_string(limit) + "&after=" + encodeCursor(next);
  return "<" + target + ">; rel=\"next\"";
}

}  // namespace zarn::api
