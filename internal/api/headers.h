#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::api {

struct Header {
  std::string name;
  std::string value;
};

// HTTP header fields in the order received or added. Names compare without regard to ASCII case.
// clear() keeps the storage, so a connection that reuses one Headers object for every request
// allocates nothing once it has seen its usual headers.
class Headers {
 public:
  // The first value of `name`, or "" when the field is absent.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;

  void add(std::string_view name, std::string_view value);
  // Replaces every value of `name` with this one.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  void clear() { size_ = 0; }

  std::size_t size() const { return size_; }
  const Header* begin() const { return fields_.data(); }
  const Header* end() const { return fields_.data() + size_; }

 private:
  std::vector<Header> fields_;  // entries past size_ are spare storage
  std::size_t size_ = 0;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace zarn::api
