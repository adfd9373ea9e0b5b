/*
 * Looks up HTTP header fields by name without regard to ASCII case, over a vector whose slots past
 * size_ are spare storage. add fills the first spare slot before growing the vector, and remove
 * packs the kept fields to the front by swapping, so removed strings land past size_ for add to
 * reuse. set is remove then add, so a replaced field moves to the end.
 */
#include "internal/api/headers.h"

#include <algorithm>
#include <utility>

namespace zarn::api {

namespace {
// Only ASCII A–Z are folded; every other byte, UTF-8 included, must match exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Returns a view into the stored string; a later add, set or remove can move or overwrite it.
std::string_view Headers::get(std::string_view name) const {
  for (const Header& h : *this) {
    if (equalsIgnoreCase(h.name, name)) return h.value;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(begin(), end(), [&](const Header& h) { return equalsIgnoreCase(h.name, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Header& h : *this) {
    if (equalsIgnoreCase(h.name, name)) out.push_back(h.value);
  }
  return out;
}

void Headers::add(std::string_view name, std::string_view value) {
  // Grows only when no spare slot is left; otherwise assign reuses the slot's string capacity.
  if (size_ == fields_.size()) fields_.emplace_back();
  Header& h = fields_[size_++];
  h.name.assign(name);
  h.value.assign(value);
}

void Headers::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

// Removed entries move behind size_ so that their strings stay available for reuse.
void Headers::remove(std::string_view name) {
  std::size_t kept = 0;
  // Keeps order: removing "b" from [A,b,C] swaps C into slot 1, giving [A,C,b] with size 2.
  for (std::size_t i = 0; i < size_; ++i) {
    if (equalsIgnoreCase(fields_[i].name, name)) continue;
    if (i != kept) std::swap(fields_[i], fields_[kept]);
    ++kept;
  }
  size_ = kept;
}

}  // namespace zarn::api
