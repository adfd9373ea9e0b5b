#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/store/dqlite/value.h"

// Encoding and decoding of the node's wire protocol, version 1: an 8-byte header (body length in
// words, type), then a body of whole 8-byte words, little endian.
namespace zarn::store::dqlite::wire {

constexpr uint64_t kProtocolVersion = 1;

enum class Request : uint8_t {
  Leader = 0,
  Open = 3,
  Prepare = 4,
  Exec = 5,
  Query = 6,
  ExecSQL = 8,
  QuerySQL = 9,
  Cluster = 16,
  Transfer = 17,
};

enum class Response : uint8_t {
  Failure = 0,
  Node = 1,
  Nodes = 3,
  Db = 4,
  Stmt = 5,
  Result = 6,
  Rows = 7,
  Empty = 8,
};

// Builds one request. Every body is at least one word: the node aborts on an empty body.
class Encoder {
 public:
  void begin(Request type);
  void u32pair(uint32_t a, uint32_t b);
  void u64(uint64_t v);
  void text(std::string_view s);
  Status params(const Params& params);  // tuple format 0; omitted entirely when empty
  // Fills in the header and returns the whole message.
  std::string_view finish();

 private:
  void pad();
  std::string buf_;
};

// Reads the fields of one response body; every read checks the bounds.
class Decoder {
 public:
  Decoder(const uint8_t* body, size_t size) : p_(body), end_(body + size) {}

  Result<uint64_t> u64();
  Result<uint32_t> u32();
  Result<std::string_view> text();
  Result<Blob> blob();
  bool atEnd() const { return p_ >= end_; }
  size_t remaining() const { return size_t(end_ - p_); }

 private:
  Status need(size_t n) const;
  const uint8_t* p_;
  const uint8_t* end_;
};

struct Failure {
  uint64_t code = 0;
  std::string message;
};
Result<Failure> decodeFailure(Decoder& d);

// Appends the rows of one ROWS message (one part of a result) to `out`. Sets `more` when the node
// will send another part.
Status decodeRows(Decoder& d, Rows& out, bool& more);
// True when the ROWS message `body` ends by announcing another part.
bool announcesMoreRows(const uint8_t* body, size_t size);

struct NodeInfo {
  uint64_t id = 0;
  std::string address;
  uint64_t role = 0;  // 0 voter, 1 standby, 2 spare
};

}  // namespace zarn::store::dqlite::wire
