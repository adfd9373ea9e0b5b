/*
 * Maps each level to its name by array index, and maps names back by searching the same array
 * without regard to case.
 */
#include "internal/log/level.h"

#include <algorithm>
#include <array>

namespace zarn::log {
namespace {

// Indexed by Level.
constexpr std::array<std::string_view, 4> kLevelNames = {"DEBUG", "INFO", "WARN", "ERROR"};

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

std::string_view levelName(Level level) { return kLevelNames[std::size_t(level)]; }

std::optional<Level> parseLevel(std::string_view name) {
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    // Only the input is uppercased, so "Warn" matches WARN at index 2; strings of different length
    // never match.
    if (std::ranges::equal(name, kLevelNames[i], [](char c, char u) { return upper(c) == u; })) return Level(i);
  }
  return std::nullopt;
}

}  // namespace zarn::log
