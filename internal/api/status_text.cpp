/*
 * Maps an HTTP status code to its standard reason phrase by a linear search over a fixed table,
 * returning an empty view for codes the table lacks.
 */
#include "internal/api/status_text.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zarn::api {
namespace {

// Order plays no part in the lookup, which scans every entry. Codes missing here, such as 418, get
// "".
constexpr std::pair<int, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

}  // namespace

// find_if returns the first entry whose code equals status; 404 gives "Not Found". The returned
// view refers to a string literal, so it stays valid for the program's life.
std::string_view reasonPhrase(int status) {
  const auto* found = std::find_if(std::begin(kReasonPhrases), std::end(kReasonPhrases),
                                   [status](const auto& entry) { return entry.first == status; });
  return found == std::end(kReasonPhrases) ? std::string_view() : found->second;
}

}  // namespace zarn::api
