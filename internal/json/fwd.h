#pragma once

// Lets record headers declare their encode/decode functions without pulling in the writer or
// the parser.
namespace zarn::json {
class Writer;
class Value;
}  // namespace zarn::json
