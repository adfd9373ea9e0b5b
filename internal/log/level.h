#pragma once

#include <optional>
#include <string_view>

namespace zarn::log {

// The severities of records, least severe first.
enum class Level { Debug, Info, Warn, Error };

// "DEBUG", "INFO", "WARN" or "ERROR", as log lines show it.
std::string_view levelName(Level level);
// The level a name gives, in any case ("debug", "Warn"); nullopt for any other text.
std::optional<Level> parseLevel(std::string_view name);

}  // namespace zarn::log
