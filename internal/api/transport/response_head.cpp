/*
 * Builds the status line and header block of an HTTP/1 response into a reused string, adding the
 * framing a handler leaves out. writeResponseHead clears the buffer, then writes the status line,
 * the handler's headers with line breaks flattened, Content-Length unless the status forbids a
 * body or it is streamed, then Date and Connection, and the closing blank line. statusAllowsBody
 * and sendsBody decide separately whether body bytes follow the head.
 */
#include "internal/api/transport/response_head.h"

#include <charconv>
#include <ctime>

#include "internal/api/status_text.h"

namespace zarn::api::transport {
namespace {

void appendNumber(std::string& out, std::uint64_t value) {
  // A uint64 has at most 20 decimal digits, so 24 bytes always hold the result.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendOneLine(std::string& out, std::string_view value) {
  const std::size_t at = out.size();
  out += value;
  // Turning CR and LF into spaces keeps a value from ending its header line and starting a field
  // of its own.
  for (std::size_t i = at; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
}

// The Date value changes once a second; each thread formats it at most that often.
std::string_view httpDate() {
  // formattedAt starts at 0, so each thread formats on its first call, then again only when the
  // second changes.
  thread_local std::time_t formattedAt = 0;
  thread_local char text[40];
  const std::time_t now = std::time(nullptr);
  if (now != formattedAt) {
    std::tm utc;
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    formattedAt = now;
  }
  return text;
}

void appendStatusLine(std::string& out, int status, int version) {
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  appendNumber(out, std::uint64_t(status));
  out += ' ';
  const std::string_view reason = reasonPhrase(status);
  // A status with no known phrase, such as 599, gives "HTTP/1.1 599 status code 599".
  if (reason.empty()) {
    out += "status code ";
    appendNumber(out, std::uint64_t(status));
  } else {
    out += reason;
  }
  out += "\r\n";
}

}  // namespace

bool statusAllowsBody(int status) { return status >= 200 && status != 204 && status != 304; }

bool sendsBody(const Response& res, const HeadFraming& framing) {
  return !framing.headRequest && statusAllowsBody(res.status());
}

void writeResponseHead(std::string& out, const Response& res, const HeadFraming& framing) {
  out.clear();
  appendStatusLine(out, res.status(), framing.version);
  for (const Header& h : res.headers()) {
    out += h.name;
    out += ": ";
    appendOneLine(out, h.value);
    out += "\r\n";
  }
  // headRequest is not checked here, so a HEAD answer still announces the length of the body it
  // leaves out.
  if (statusAllowsBody(res.status()) && !framing.streamed) {
    if (!res.body().empty() && !res.headers().has("Content-Type"))
      out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Length: ";
    appendNumber(out, res.body().size());
    out += "\r\n";
  }
  out += "Date: ";
  out += httpDate();
  out += "\r\n";
  if (!framing.keepAlive) {
    out += "Connection: close\r\n";
  } else if (framing.version == 10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
}

}  // namespace zarn::api::transport
