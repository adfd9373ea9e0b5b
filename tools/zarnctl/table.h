#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::zarnctl {

// Rows for people: a header line and the rows under it, each column as wide as its widest cell
// and two spaces from the next. Widths count characters, so Cyrillic texts line up too.
class Table {
 public:
  explicit Table(std::vector<std::string> headers);

  void addRow(std::vector<std::string> cells);
  std::string render() const;
  // Each row as its own block of "key:  value" lines, the headers in lower case as keys: the
  // view of one record, which a one-row table spreads too wide to read.
  std::string renderRecords() const;

 private:
  std::vector<std::size_t> columnWidths() const;

  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// The number of characters (code points) of a UTF-8 text.
std::size_t displayWidth(std::string_view text);

// The first `width` characters of a UTF-8 text.
std::string_view firstCharacters(std::string_view text, std::size_t width);

// `amount` units of `unitBytes` bytes each, in binary units as short as they stay readable:
// "512 B", "1.5 KiB", "40 GiB". Any amount prints, however large.
std::string formatSize(int64_t amount, int64_t unitBytes = 1);

// A timestamp text of the API ("2025-03-01T10:00:00.123456") to the second, as
// "2025-03-01 10:00:00"; any other text as it is.
std::string formatTime(std::string_view timestamp);

}  // namespace zarn::zarnctl
