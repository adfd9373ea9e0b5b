/*
 * Puts an identifier on each request's context: the client's X-Request-Id if sent, else the
 * process prefix (host name, slash, ten random characters, built once) plus a sequence number from
 * an atomic counter shared by all threads.
 */
#include "internal/api/request_id.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>

namespace zarn::api {
namespace {

std::string hostName() {
  char name[256] = {};
  // The zeroed buffer's last byte is never written, so a truncated name stays terminated.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// Host name plus a random tag, so identifiers of different runs and hosts differ.
const std::string& processPrefix() {
  static const std::string prefix = [] {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string tag;
    for (int i = 0; i < 10; ++i) tag += kAlphabet[random() % (sizeof kAlphabet - 1)];
    return hostName() + "/" + tag;
  }();
  return prefix;
}

std::string nextRequestID() {
  static std::atomic<uint64_t> counter{0};
  // The +1 makes the first identifier end in -000001; past 999999 the number simply grows wider.
  const uint64_t sequence = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  char number[24];
  std::snprintf(number, sizeof number, "-%06llu", static_cast<unsigned long long>(sequence));
  return processPrefix() + number;
}

}  // namespace

Handler RequestIDMiddleware(Handler next) {
  processPrefix();  // built at start-up, not by the first request
  return [next = std::move(next)](Request& req, Response& res) {
    std::string_view given = req.header("X-Request-Id");
    RequestID id{given.empty() ? nextRequestID() : std::string(given)};
    req.setContext(req.context().withValue(std::move(id)));
    next(req, res);
  };
}

}  // namespace zarn::api
