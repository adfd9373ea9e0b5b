/*
 * Decodes YAML into a Config by building, for each record type, a table that maps keys to decoder
 * closures writing straight into the fields of one Config. decodeMapping walks a mapping in file
 * order and hands each known key to its closure along with the dotted path; it notes unknown keys
 * instead. The integer, string and level decoders check the shape of the scalar. The closures hold
 * references into the Config, so decodeConfig builds and runs them while its Config is alive, and
 * it turns any yaml-cpp exception into a positioned error.
 */
#include "internal/config/yaml_decoder.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

namespace zarn::config {
namespace {

// Where decoding notes the keys it does not know.
using UnknownKeys = std::vector<std::string>;
using Decode = std::function<Status(const YAML::Node& node, const std::string& path, UnknownKeys& unknown)>;

struct Field {
  std::string_view key;
  Decode decode;
};

// yaml-cpp counts lines and columns from zero; editors count from one.
std::string position(const YAML::Mark& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// The position is taken from the node passed in, so a type error points at the bad value and a
// duplicate at its key.
Error errorAt(const YAML::Node& node, const std::string& text) {
  return Error(position(node.Mark()) + ": " + text);
}

// Parent "server" and key "port" give "server.port"; at the top level the key stands alone.
std::string keyPath(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

std::string describe(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Sequence:
      return "a sequence";
    default:
      // Quoted and block scalars carry the tag "!": they are strings whatever they look like.
      return (node.Tag() == "!" ? "the string \"" : "\"") + node.Scalar() + "\"";
  }
}

Status mismatch(const YAML::Node& node, const std::string& path, std::string_view expected) {
  // Only the document root has an empty path, as when the whole text is a scalar or a sequence.
  std::string subject = path.empty() ? "the document" : path;
  return fail(errorAt(node, subject + ": expected " + std::string(expected) + ", got " + describe(node)));
}

struct IntegerText {
  std::string_view digits;
  int base = 10;
  bool negative = false;
};

// The integer forms of YAML 1.2: decimal with an optional sign, or unsigned 0x, 0o and 0b forms.
IntegerText splitInteger(std::string_view text) {
  // Prefixes are tried before the sign, so in "-0x10" the sign is stripped and the decimal digits
  // "0x10" stop at the x and are refused.
  static constexpr std::pair<std::string_view, int> prefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};
  for (auto [prefix, base] : prefixes) {
    if (text.starts_with(prefix)) return {text.substr(prefix.size()), base, false};
  }
  bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  return {text, 10, negative};
}

Status decodeInteger(const YAML::Node& node, const std::string& path, int64_t& out) {
  // A null or absent value leaves the field's default untouched.
  if (node.IsNull()) return {};
  // A quoted "8080" is a string in YAML even though yaml-cpp would convert it.
  bool plain = node.IsScalar() && (node.Tag() == "?" || node.Tag() == "tag:yaml.org,2002:int");
  // An explicit !!int tag admits even a quoted scalar, as in !!int "8080".
  if (!plain) return mismatch(node, path, "an integer");

  IntegerText text = splitInteger(node.Scalar());
  uint64_t magnitude = 0;
  const char* end = text.digits.data() + text.digits.size();
  // from_chars into an unsigned type accepts no sign, so "0x-1" and "--1" fail here.
  auto [stop, ec] = std::from_chars(text.digits.data(), end, magnitude, text.base);
  // Leftover text such as ".5", or no digits after a prefix as in "0x", is a shape error, not a
  // range error.
  if (text.digits.empty() || stop != end || ec == std::errc::invalid_argument) {
    return mismatch(node, path, "an integer");
  }
  // A negative magnitude may reach 2^63, one past INT64_MAX, so -9223372036854775808 passes while
  // 9223372036854775808 is out of range.
  uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max()) + (text.negative ? 1 : 0);
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return fail(errorAt(node, path + ": integer " + node.Scalar() + " is out of range"));
  }
  // Negating in unsigned arithmetic turns 0 - 2^63 into the bit pattern of INT64_MIN without a
  // signed overflow.
  out = text.negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return {};
}

Status decodeString(const YAML::Node& node, const std::string& path, std::string& out) {
  if (node.IsNull()) return {};
  // Any scalar counts, so a plain 123 or true is kept as its text.
  if (!node.IsScalar()) return mismatch(node, path, "a string");
  out = node.Scalar();
  return {};
}

// A level name in any case: "debug" and "DEBUG" alike.
Status decodeLevel(const YAML::Node& node, const std::string& path, log::Level& out) {
  std::string name;
  // An empty name leaves the default level, so an empty string behaves like an absent key.
  if (auto st = decodeString(node, path, name); !st || name.empty()) return st;
  auto level = log::parseLevel(name);
  if (!level) return mismatch(node, path, "one of DEBUG, INFO, WARN, ERROR");
  out = *level;
  return {};
}

// Unknown keys are noted and skipped, so that a file may carry settings of other tools; a key
// given twice is refused because either value could be the one the author meant.
Status decodeMapping(const YAML::Node& node, const std::string& path, const std::vector<Field>& fields,
                     UnknownKeys& unknown) {
  if (node.IsNull()) return {};
  if (!node.IsMap()) return mismatch(node, path, "a mapping");
  // Tracks the keys of this mapping only, so the same key in two sections is allowed.
  std::set<std::string> seen;
  for (const auto& entry : node) {
    // Keys that are not scalars are skipped without being noted.
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    if (!seen.insert(key).second) {
      return fail(errorAt(entry.first, "duplicate key \"" + keyPath(path, key) + "\""));
    }
    auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
    if (field == fields.end()) {
      // The value of an unknown key is neither decoded nor descended into, whatever its shape.
      unknown.push_back(keyPath(path, key));
      continue;
    }
    // The first failing field ends the walk, so the earliest bad entry in the file is the one
    // reported.
    if (auto status = field->decode(entry.second, keyPath(path, key), unknown); !status) return status;
  }
  return {};
}

Decode into(std::string& out) {
  // The closure holds a reference to the field, so the target must outlive every call.
  return [&out](const YAML::Node& node, const std::string& path, UnknownKeys&) {
    return decodeString(node, path, out);
  };
}

Decode into(int64_t& out) {
  return [&out](const YAML::Node& node, const std::string& path, UnknownKeys&) {
    return decodeInteger(node, path, out);
  };
}

Decode into(log::Level& out) {
  return [&out](const YAML::Node& node, const std::string& path, UnknownKeys&) {
    return decodeLevel(node, path, out);
  };
}

Decode record(std::vector<Field> fields) {
  // The table is moved into the closure, so it lives as long as the decoder.
  return [fields = std::move(fields)](const YAML::Node& node, const std::string& path, UnknownKeys& unknown) {
    return decodeMapping(node, path, fields, unknown);
  };
}

Decode into(DqliteConfig& c) { return record({{"dataDir", into(c.DataDir)}}); }

Decode into(ServerConfig& c) { return record({{"port", into(c.Port)}, {"address", into(c.Address)}}); }

Decode into(WorkerConfig& c) {
  return record({{"pollIntervalMs", into(c.PollIntervalMs)}, {"staleTaskSeconds", into(c.StaleTaskSeconds)}});
}

Decode into(BootstrapAdminConfig& c) {
  return record({{"login", into(c.Login)}, {"password", into(c.Password)}});
}

Decode into(AuthConfig& c) {
  return record({{"serviceToken", into(c.ServiceToken)}, {"bootstrapAdmin", into(c.BootstrapAdmin)}});
}

Decode into(LogConfig& c) { return record({{"level", into(c.Level)}}); }

Decode into(LimitsConfig& c) {
  return record({{"vmsPerProject", into(c.VMsPerProject)},
                 {"disksPerProject", into(c.DisksPerProject)},
                 {"attachmentsPerProject", into(c.AttachmentsPerProject)}});
}

Decode into(ChangesConfig& c) {
  return record({{"retentionHours", into(c.RetentionHours)},
                 {"maxRows", into(c.MaxRows)},
                 {"streamsPerUser", into(c.StreamsPerUser)},
                 {"maxStreams", into(c.MaxStreams)}});
}

Decode into(Config& c) {
  return record({{"dqlite", into(c.Dqlite)},
                 {"server", into(c.Server)},
                 {"worker", into(c.Worker)},
                 {"auth", into(c.Auth)},
                 {"log", into(c.Log)},
                 {"limits", into(c.Limits)},
                 {"changes", into(c.Changes)}});
}

Error syntaxError(const YAML::Exception& e) {
  return e.mark.is_null() ? Error(e.msg) : Error(position(e.mark) + ": " + e.msg);
}

}  // namespace

Result<Config> decodeConfig(const std::string& yaml) {
  try {
    Config cfg;
    // The root is decoded as a mapping with an empty path, and unknown keys collect straight into
    // cfg.UnknownKeys.
    if (auto status = into(cfg)(YAML::Load(yaml), "", cfg.UnknownKeys); !status) return fail(status.error());
    return cfg;
  } catch (const YAML::Exception& e) {
    // Syntax errors, such as a tab in the indentation, report the parser's position when yaml-cpp
    // gives one.
    return fail(syntaxError(e));
  }
}

}  // namespace zarn::config
