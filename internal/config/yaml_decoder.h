#pragma once

#include <string>

#include "internal/config/config.h"
#include "internal/core/error.h"

namespace zarn::config {

// Decodes YAML text into a fresh Config without validating values. Fails on text that is not
// YAML and on values of the wrong shape; the message names the key and its line and column.
Result<Config> decodeConfig(const std::string& yaml);

}  // namespace zarn::config
