/*
 * Implements the wire encoding. Encoder builds a request in one buffer: begin reserves the 8-byte
 * header and sets the type, each field appends whole words, and finish writes the body length.
 * Decoder walks a response body with a bounds check on every read. decodeRows reads one ROWS
 * message into Rows: first the column names, then for each row a header of 4-bit type codes
 * followed by the values, until a marker either ends the result or announces another part.
 */
#include "internal/store/dqlite/wire.h"

#include <cstring>

#include "internal/store/dqlite/stored_time.h"

namespace zarn::store::dqlite::wire {

namespace {

// Type codes of parameters and columns. Booleans are sent as kInteger but may come back as
// kBoolean.
enum TypeCode : uint8_t {
  kInteger = 1,
  kFloat = 2,
  kText = 3,
  kBlob = 4,
  kNull = 5,
  kUnixTime = 9,
  kIso8601 = 10,
  kBoolean = 11,
};

// Words that end a ROWS message: kRowsDone ends the result, and kRowsMore says another part
// follows.
constexpr uint64_t kRowsDone = 0xffffffffffffffffULL;
constexpr uint64_t kRowsMore = 0xeeeeeeeeeeeeeeeeULL;

uint8_t paramType(const Value& v) {
  struct Visitor {
    uint8_t operator()(std::monostate) const { return kNull; }
    uint8_t operator()(int64_t) const { return kInteger; }
    uint8_t operator()(double) const { return kFloat; }
    uint8_t operator()(const std::string&) const { return kText; }
    uint8_t operator()(const Blob&) const { return kBlob; }
    uint8_t operator()(bool) const { return kInteger; }
    uint8_t operator()(Time) const { return kText; }  // times are stored as text
  };
  return std::visit(Visitor{}, v.variant());
}

// Rounds up to a multiple of 8: padded(0)=0, padded(1)=8, padded(9)=16.
size_t padded(size_t n) { return (n + 7) & ~size_t(7); }

}  // namespace

void Encoder::begin(Request type) {
  // Header placeholder: finish fills in the length at bytes 0 to 3, byte 4 holds the type, and the
  // rest stays zero.
  buf_.assign(8, '\0');
  buf_[4] = char(type);
}

void Encoder::u32pair(uint32_t a, uint32_t b) {
  buf_.append(reinterpret_cast<const char*>(&a), 4);
  buf_.append(reinterpret_cast<const char*>(&b), 4);
}

void Encoder::u64(uint64_t v) { buf_.append(reinterpret_cast<const char*>(&v), 8); }

void Encoder::pad() { buf_.resize(padded(buf_.size()), '\0'); }

// The text is NUL-terminated and then padded, so "abc" takes one word and an 8-byte text takes
// two.
void Encoder::text(std::string_view s) {
  buf_.append(s);
  buf_.push_back('\0');
  pad();
}

Status Encoder::params(const Params& params) {
  if (params.empty()) return {};
  // The count is written in a single byte below, so more than 255 parameters cannot be encoded.
  if (params.size() > 255) return fail("too many parameters: " + std::to_string(params.size()));
  // The node ends a text at its first NUL and reads the rest of it as the following parameters,
  // so such a text would let an outside input write other columns, even ones that abort the node.
  for (const Value& v : params) {
    const auto* s = std::get_if<std::string>(&v.variant());
    if (s && s->find('\0') != std::string::npos)
      return fail(Error("text parameter holds a NUL byte", ErrorKind::Invalid));
  }
  // Tuple header: a count byte and one type byte per parameter, padded to a word. With the buffer
  // word-aligned before it, 3 parameters fill 4 bytes and pad to 8.
  buf_.push_back(char(params.size()));
  for (const Value& v : params) buf_.push_back(char(paramType(v)));
  pad();
  for (const Value& v : params) {
    struct Visitor {
      Encoder& e;
      void operator()(std::monostate) const { e.u64(0); }
      void operator()(int64_t x) const { e.u64(uint64_t(x)); }
      void operator()(double x) const {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        e.u64(bits);
      }
      void operator()(const std::string& s) const { e.text(s); }
      void operator()(const Blob& b) const {
        e.u64(b.size());
        e.buf_.append(reinterpret_cast<const char*>(b.data()), b.size());
        e.pad();
      }
      void operator()(bool b) const { e.u64(b ? 1 : 0); }
      void operator()(Time t) const { e.text(formatStoredTime(t)); }
    };
    std::visit(Visitor{*this}, v.variant());
  }
  return {};
}

std::string_view Encoder::finish() {
  // Body length in whole words, header excluded. Every append keeps the buffer a multiple of 8, so
  // a 24-byte message has 2 body words.
  uint32_t words = uint32_t((buf_.size() - 8) / 8);
  std::memcpy(buf_.data(), &words, 4);
  return buf_;
}

Status Decoder::need(size_t n) const {
  if (remaining() < n) return fail("dqlite: truncated response");
  return {};
}

Result<uint64_t> Decoder::u64() {
  if (auto st = need(8); !st) return fail(st.error());
  uint64_t v;
  std::memcpy(&v, p_, 8);
  p_ += 8;
  return v;
}

Result<uint32_t> Decoder::u32() {
  if (auto st = need(4); !st) return fail(st.error());
  uint32_t v;
  std::memcpy(&v, p_, 4);
  p_ += 4;
  return v;
}

Result<std::string_view> Decoder::text() {
  // Searches only within the rest of the body, so a text with no terminator fails instead of
  // reading past end_.
  const void* nul = std::memchr(p_, 0, end_ - p_);
  if (nul == nullptr) return fail("dqlite: unterminated text in response");
  std::string_view s(reinterpret_cast<const char*>(p_), static_cast<const uint8_t*>(nul) - p_);
  // Skips the NUL and the padding as well: a 5-byte text occupies padded(6)=8 bytes.
  size_t len = padded(s.size() + 1);
  if (auto st = need(len); !st) return fail(st.error());
  p_ += len;
  return s;
}

Result<Blob> Decoder::blob() {
  auto n = u64();
  if (!n) return fail(n.error());
  // Checked before padding: a length near 2^64 pads round to a small number.
  if (auto st = need(*n); !st) return fail(st.error());
  if (auto st = need(padded(*n)); !st) return fail(st.error());
  Blob b(p_, p_ + *n);
  p_ += padded(*n);  // padding bytes are not zeroed by the node: skip, never read
  return b;
}

Result<Failure> decodeFailure(Decoder& d) {
  auto code = d.u64();
  if (!code) return fail(code.error());
  auto msg = d.text();
  if (!msg) return fail(msg.error());
  return Failure{*code, std::string(*msg)};
}

namespace {

// Seconds since 1970 as a Time, which holds about 292 years either side of it.
Result<Value> unixTime(int64_t seconds) {
  // The largest whole-second count a Time's duration can hold. Seconds beyond ±kLimit would
  // overflow when converted to that duration.
  constexpr int64_t kLimit = std::chrono::duration_cast<std::chrono::seconds>(Time::duration::max()).count();
  if (seconds > kLimit || seconds < -kLimit)
    return fail("dqlite: time out of range: " + std::to_string(seconds));
  return Value(Time(std::chrono::seconds(seconds)));
}

Result<Value> decodeValue(Decoder& d, uint8_t type) {
  switch (type) {
    // These three types share one 8-byte word and differ only in how it is read.
    case kInteger:
    case kUnixTime:
    case kBoolean: {
      auto v = d.u64();
      if (!v) return fail(v.error());
      if (type == kUnixTime) return unixTime(int64_t(*v));
      if (type == kBoolean) return Value(*v != 0);
      return Value(int64_t(*v));
    }
    case kFloat: {
      auto v = d.u64();
      if (!v) return fail(v.error());
      double x;
      // The word holds the double's bits, which are copied unchanged.
      std::memcpy(&x, &*v, 8);
      return Value(x);
    }
    case kText: {
      auto s = d.text();
      if (!s) return fail(s.error());
      return Value(*s);
    }
    case kIso8601: {
      auto s = d.text();
      if (!s) return fail(s.error());
      if (s->empty()) return Value();  // the node sends NULL in a time column as ""
      if (auto t = parseStoredTime(*s)) return Value(*t);
      return Value(*s);  // kept as text: reading it as a time fails with the text in the error
    }
    case kBlob: {
      auto b = d.blob();
      if (!b) return fail(b.error());
      return Value(std::move(*b));
    }
    case kNull: {
      // NULL still takes a word in the body, which is read and discarded.
      auto v = d.u64();
      if (!v) return fail(v.error());
      return Value();
    }
    default:
      return fail("dqlite: unknown column type " + std::to_string(type));
  }
}

}  // namespace

// Looks only at the body's last word, without decoding anything. A body shorter than one word
// never announces more.
bool announcesMoreRows(const uint8_t* body, size_t size) {
  uint64_t last = 0;
  if (size >= sizeof last) std::memcpy(&last, body + size - sizeof last, sizeof last);
  return last == kRowsMore;
}

Status decodeRows(Decoder& d, Rows& out, bool& more) {
  auto count = d.u64();
  if (!count) return fail(count.error());
  const uint64_t n = *count;
  // Each name takes a word at least: a larger count is a corrupt response, not room to reserve.
  if (n > d.remaining() / 8)
    return fail("dqlite: column count " + std::to_string(n) + " past the end of the response");
  std::vector<std::string> names;
  names.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    auto name = d.text();
    if (!name) return fail(name.error());
    names.emplace_back(*name);
  }
  // Later parts of a result also carry the names, but only the first part's are kept.
  if (out.columns.empty()) out.columns = std::move(names);

  // For example, 3 columns need one header word and 17 need two. The first header word is the
  // marker already read below.
  const size_t headerWords = (n + 15) / 16;  // 4 bits per column, padded to a word
  for (;;) {
    auto marker = d.u64();
    if (!marker) return fail(marker.error());
    // A word equal to either marker ends the message. Any other word is the first header word of
    // the next row.
    if (*marker == kRowsDone || *marker == kRowsMore) {
      more = *marker == kRowsMore;
      return {};
    }
    std::vector<uint8_t> types(n);
    uint64_t word = *marker;
    for (size_t w = 0; w < headerWords; ++w) {
      if (w > 0) {
        auto next = d.u64();
        if (!next) return fail(next.error());
        word = *next;
      }
      // Column w*16+k takes bits 4k to 4k+3 of header word w, lowest bits first.
      for (size_t k = 0; k < 16 && w * 16 + k < n; ++k) types[w * 16 + k] = (word >> (4 * k)) & 0xf;
    }
    std::vector<Value> values;
    values.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
      auto v = decodeValue(d, types[i]);
      if (!v) return fail(v.error());
      values.push_back(std::move(*v));
    }
    out.rows.emplace_back(std::move(values));
  }
}

}  // namespace zarn::store::dqlite::wire
