/*
 * Formats text for people to read. Table pads each added row to one cell per header, then renders
 * either as aligned columns or as one block of key/value lines per row. All widths come from
 * displayWidth, which counts decoded runes rather than bytes, and firstCharacters cuts text by the
 * same count. formatSize scales a byte amount through binary units, rounding the same way for
 * choosing the unit as for printing it. formatTime trims API timestamps to the second.
 */
#include "tools/zarnctl/table.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "internal/core/utf8.h"

namespace zarn::zarnctl {
namespace {

// The loop stops at the last unit, so larger values stay in EiB: int64 max MiB prints as "8388608
// EiB".
constexpr std::array<const char*, 7> kUnits = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

// The value as it will be printed: one decimal below 10, whole numbers from there on.
double roundedForPrint(double value) { return value < 10 ? std::round(value * 10) / 10 : std::round(value); }

std::string formatPositiveBytes(double value) {
  // Below 1024 the value is a whole byte count, printed without decimals.
  if (value < 1024) return std::to_string(static_cast<int64_t>(value)) + " B";
  std::size_t unit = 0;
  // 1023.96 KiB prints as 1 MiB, not as 1024 KiB.
  while (unit + 1 < kUnits.size() && roundedForPrint(value) >= 1024) {
    value /= 1024;
    ++unit;
  }
  // For example, 1536 B is divided once to 1.5, which rounds to 1.5 and is not whole, so it prints
  // as "1.5 KiB".
  const double shown = roundedForPrint(value);
  char text[64];
  // A whole rounded value drops the ".0": 10 KiB - 1 is 9.999 KiB, which rounds to 10.0 and prints
  // as "10 KiB".
  std::snprintf(text, sizeof text, shown == std::floor(shown) ? "%.0f %s" : "%.1f %s", shown, kUnits[unit]);
  return text;
}

void appendPadded(std::string& line, const std::string& cell, std::size_t width) {
  line += cell;
  // width is never below the cell's displayWidth, because columnWidths takes the maximum over
  // every cell and renderRecords pads each key to the longest key plus two.
  line.append(width - displayWidth(cell), ' ');
}

std::string withoutTrailingSpaces(std::string line) {
  // On a line of only spaces, find_last_not_of gives npos, and npos + 1 is 0, so the whole line is
  // erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string keyOf(const std::string& header) {
  std::string key;
  // Lower-cases byte by byte and appends a colon, so "CPU SHARE" becomes "cpu share:".
  for (const char c : header) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key + ":";
}

}  // namespace

Table::Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}

void Table::addRow(std::vector<std::string> cells) {
  // resize fills short rows with empty cells and drops extra ones, so every row has exactly
  // headers_.size() cells, which columnWidths and renderRecords index by.
  cells.resize(headers_.size());
  rows_.push_back(std::move(cells));
}

std::vector<std::size_t> Table::columnWidths() const {
  std::vector<std::size_t> widths;
  for (const auto& header : headers_) widths.push_back(displayWidth(header));
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], displayWidth(row[i]));
  }
  return widths;
}

std::string Table::render() const {
  const auto widths = columnWidths();
  std::string out;
  auto appendLine = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Two spaces separate columns; the first column gets none before it.
      if (i > 0) line += "  ";
      appendPadded(line, cells[i], widths[i]);
    }
    out += withoutTrailingSpaces(line) + "\n";  // no padding after the last column
  };
  appendLine(headers_);
  for (const auto& row : rows_) appendLine(row);
  return out;
}

std::string Table::renderRecords() const {
  std::size_t keyWidth = 0;
  // The longest key includes its colon, and padding to keyWidth + 2 leaves two spaces after it:
  // "cpu share:" is 10 characters, padded to 12.
  for (const auto& header : headers_) keyWidth = std::max(keyWidth, keyOf(header).size());
  std::string out;
  for (const auto& row : rows_) {
    // A blank line separates records, but none comes before the first.
    if (!out.empty()) out += "\n";
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      std::string line;
      appendPadded(line, keyOf(headers_[i]), keyWidth + 2);
      // An empty value leaves just the key, as "error:", with its padding trimmed.
      out += withoutTrailingSpaces(line + row[i]) + "\n";
    }
  }
  return out;
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    // Each decoded rune counts one whatever its byte length, so "Создан" counts 6 though it takes
    // 12 bytes.
    text.remove_prefix(decodeRune(text).size);
    ++width;
  }
  return width;
}

std::string_view firstCharacters(std::string_view text, std::size_t width) {
  std::size_t bytes = 0;
  // Sums rune byte sizes until `width` runes or the end of the text: "Диск d" is 6 runes in 10
  // bytes.
  for (; width > 0 && bytes < text.size(); --width) bytes += decodeRune(text.substr(bytes)).size;
  return text.substr(0, bytes);
}

std::string formatSize(int64_t amount, int64_t unitBytes) {
  // In floating point: a VM's memory in MiB may be any number a client sent.
  const double bytes = static_cast<double>(amount) * static_cast<double>(unitBytes);
  // A negative amount formats its magnitude and prefixes "-"; int64 min stays representable once
  // in double.
  return bytes < 0 ? "-" + formatPositiveBytes(-bytes) : formatPositiveBytes(bytes);
}

std::string formatTime(std::string_view timestamp) {
  constexpr std::size_t kToSeconds = 19;  // "2025-03-01T10:00:00"
  // Text shorter than 19 characters or without 'T' at index 10, such as "" or "soon", is returned
  // unchanged.
  if (timestamp.size() < kToSeconds || timestamp[10] != 'T') return std::string(timestamp);
  std::string text(timestamp.substr(0, kToSeconds));
  // The 'T' becomes a space, and substr has already dropped any fraction of a second.
  text[10] = ' ';
  return text;
}

}  // namespace zarn::zarnctl
