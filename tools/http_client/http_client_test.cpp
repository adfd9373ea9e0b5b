#include "tools/http_client/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarn::http_client {
namespace {

using namespace std::chrono_literals;

// A loopback socket that takes connections into its backlog and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_;
};

// A server that hangs costs one timeout: the limit holds for the whole request, which
// synchronous socket calls would not honour.
TEST(HTTPClientTest, GivesUpOnAServerThatNeverAnswers) {
  SilentServer server;
  HTTPClient client({"127.0.0.1", server.port()}, {}, 300ms);
  const auto start = std::chrono::steady_clock::now();
  auto response = client.send("GET", "/api/v1/vm/compute/all");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message().starts_with("read: ")) << response.error().message();
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
}

TEST(HTTPClientTest, ReadsOnlyPlainHttpServerURLs) {
  auto url = parseServerURL("http://127.0.0.1:8080/");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port, 8080);
  for (const char* bad :
       {"https://127.0.0.1:8080", "http://127.0.0.1", "http://:8080", "http://h:0", "h:1"}) {
    EXPECT_FALSE(parseServerURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace zarn::http_client
