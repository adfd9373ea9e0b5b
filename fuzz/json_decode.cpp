// The JSON reader over any text, the way a handler reads a request body: the whole value is
// walked and read as every type, and decoded into each record the API accepts. A record that
// decodes must encode again, and read back from its own encoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/domain/attachment.h"
#include "internal/domain/block_device.h"
#include "internal/domain/disk.h"
#include "internal/domain/physical_volume.h"
#include "internal/domain/storage_pool.h"
#include "internal/domain/vm.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"

namespace {

using zarn::Status;
using zarn::json::Value;

// Each read either succeeds or names the place of the mismatch; neither may fault.
void readEveryWay(const Value& value) {
  (void)value.string();
  (void)value.integer();
  (void)value.number();
  (void)value.boolean();
  (void)value.path();
  (void)value.forEachMember([](std::string_view, const Value& member) -> Status {
    readEveryWay(member);
    return {};
  });
  (void)value.forEachElement([](const Value& element) -> Status {
    readEveryWay(element);
    return {};
  });
}

template <typename Record>
void decodeAs(std::string_view body) {
  Record record{};
  if (!zarn::json::decodeBody(body, record)) return;
  const auto encoded = zarn::json::encodeBody(record);
  if (!encoded) std::abort();
  Record again{};
  if (!zarn::json::decodeBody(*encoded, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto document = zarn::json::Document::parse(body);
  if (!document) return 0;
  readEveryWay(document->root());

  namespace domain = zarn::domain;
  decodeAs<domain::VM>(body);
  decodeAs<domain::Disk>(body);
  decodeAs<domain::Attachment>(body);
  decodeAs<domain::StoragePool>(body);
  decodeAs<domain::PhysicalVolume>(body);
  decodeAs<std::vector<domain::BlockDevice>>(body);
  return 0;
}
