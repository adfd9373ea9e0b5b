// The wire client's decoding of what a node sends back, over any bytes: a result in as many
// ROWS parts as the input holds, each row read into every kind of target, and a FAILURE body.
// Every read is bounds-checked, so no input may fault or allocate past what it carries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "internal/store/dqlite/value.h"
#include "internal/store/dqlite/wire.h"

namespace {

namespace dqlite = zarn::store::dqlite;

template <typename T>
void scanAs(const dqlite::Row& row) {
  T plain{};
  (void)row.scan(plain);
  std::optional<T> nullable;
  (void)row.scan(nullable);
}

void scanEveryWay(const dqlite::Row& row) {
  scanAs<int64_t>(row);
  scanAs<int>(row);
  scanAs<double>(row);
  scanAs<bool>(row);
  scanAs<std::string>(row);
  scanAs<dqlite::Blob>(row);
  scanAs<zarn::Time>(row);
  std::string text;
  int64_t integer = 0;
  (void)row.scan(text, integer);
}

void decodeResult(const uint8_t* data, size_t size) {
  dqlite::wire::Decoder d(data, size);
  dqlite::Rows rows;
  for (bool more = true; more && !d.atEnd();) {
    if (!dqlite::wire::decodeRows(d, rows, more)) return;
  }
  for (const dqlite::Row& row : rows) scanEveryWay(row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeResult(data, size);
  dqlite::wire::Decoder d(data, size);
  (void)dqlite::wire::decodeFailure(d);
  return 0;
}
