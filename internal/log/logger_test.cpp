/*
 * Checks the Logger's lines by writing to an in-memory file and reading it back. The tests cover
 * attribute order and quoting, each value type, level filtering and parsing, the shape of the time
 * field, and the process-wide default. A final test checks that concurrent writers through a pipe
 * never tear a line.
 */
#include "internal/log/logger.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace zarn::log {
namespace {

// A memory file that a Logger writes to and the test reads back.
class Capture {
 public:
  // memfd_create gives an anonymous file with no path to clean up, and MFD_CLOEXEC keeps it out of
  // child processes.
  Capture() : fd_(memfd_create("log", MFD_CLOEXEC)) {}
  ~Capture() { close(fd_); }
  int fd() const { return fd_; }

  std::string text() const {
    std::string out;
    char buf[4096];
    // pread reads at an explicit offset, so text() never moves the file position the Logger writes
    // at and can be called more than once.
    for (off_t at = 0;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, n);
      at += n;
    }
  }

 private:
  int fd_;
};

// The line without its leading time field, which the time tests cover.
std::string afterTime(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST(LoggerTest, WritesLevelMessageAndAttributesInOrder) {
  Capture out;
  Logger log(out.fd());
  std::string name = "init";
  // "init" has nothing to quote, so it stays bare. The message holds a space, so it is quoted.
  log.info("applied migration", {{"version", int64_t(3)}, {"name", name}});
  log.warn("auth.serviceToken is empty — agents are rejected");
  log.error("config load failed", {{"err", Error::wrap("parse config", Error("line 2, column 9: bad"))}});

  std::istringstream lines(out.text());
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(afterTime(line));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(level=INFO msg="applied migration" version=3 name=init)",
                     R"(level=WARN msg="auth.serviceToken is empty — agents are rejected")",
                     R"(level=ERROR msg="config load failed" err="parse config: line 2, column 9: bad")",
                 }));
}

TEST(LoggerTest, WritesEveryValueType) {
  Capture out;
  Logger log(out.fd());
  const char* pointer = "ptr";
  log.info("types", {{"text", std::string("two words")},
                     {"ptr", pointer},
                     {"empty", ""},
                     {"int", -42},
                     {"int64", INT64_MIN},
                     {"size", size_t(18446744073709551615u)},
                     {"unsigned", 7u},
                     {"double", 1.5},
                     {"tenth", 0.1},
                     {"large", 1e21},
                     {"nan", std::numeric_limits<double>::quiet_NaN()},
                     {"yes", true},
                     {"no", false},
                     {"err", Error("not found")}});
  // Integers of every width print in full, 1e21 prints as 1e+21, NaN as NaN and booleans as words.
  // Only "two words" and the empty string get quotes.
  EXPECT_EQ(afterTime(out.text()),
            "level=INFO msg=types text=\"two words\" ptr=ptr empty=\"\" int=-42 int64=-9223372036854775808 "
            "size=18446744073709551615 unsigned=7 double=1.5 tenth=0.1 large=1e+21 nan=NaN yes=true no=false "
            "err=\"not found\"\n");
}

// Each level writes its own records and those above; the names parse in any case.
TEST(LoggerTest, LevelDropsTheRecordsBelowIt) {
  struct Case {
    const char* name;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"debug", {"DEBUG", "INFO", "WARN", "ERROR"}},
      {"Info", {"INFO", "WARN", "ERROR"}},
      {"WARN", {"WARN", "ERROR"}},
      {"error", {"ERROR"}},
  };
  for (const auto& c : cases) {
    // The mixed-case names show that parsing ignores case.
    const auto level = parseLevel(c.name);
    ASSERT_TRUE(level) << c.name;
    Capture out;
    Logger log(out.fd(), *level);
    log.debug("d");
    log.info("i");
    log.warn("w");
    log.error("e");
    std::istringstream lines(out.text());
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
      // 6 is the length of "level=", so at points at the level name, which ends at the next space.
      const auto at = line.find("level=") + 6;
      got.push_back(line.substr(at, line.find(' ', at) - at));
    }
    EXPECT_EQ(got, c.written) << c.name;
  }
  for (const char* bad : {"", "TRACE", "warning", "INFO ", "debu"}) EXPECT_FALSE(parseLevel(bad)) << bad;

  Capture out;
  Logger log(out.fd());
  // The default level is INFO, so this record writes nothing. After setLevel, the next debug
  // record is the only line.
  log.debug("dropped at the default level");
  log.setLevel(Level::Debug);
  log.debug("kept", {{"n", 1}});
  EXPECT_EQ(afterTime(out.text()), "level=DEBUG msg=kept n=1\n");
}

TEST(LoggerTest, TimeIsLocalWithMillisecondsAndZone) {
  Capture out;
  Logger log(out.fd());
  log.info("zarn starting");
  // Only the shape is checked, since the clock and zone vary. The offset accepts either Z or a
  // signed hh:mm.
  std::regex shape(
      R"(time=\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}) level=INFO msg="zarn starting")"
      "\n");
  EXPECT_TRUE(std::regex_match(out.text(), shape)) << out.text();
}

TEST(LoggerTest, DefaultLoggerIsTheOneLastSet) {
  Capture out;
  Logger log(out.fd());
  const Logger& previous = defaultLogger();
  setDefault(log);
  defaultLogger().info("through the default");
  // The previous default is restored before the stack Logger goes out of scope, so the
  // process-wide pointer never outlives it.
  setDefault(previous);
  EXPECT_EQ(afterTime(out.text()), "level=INFO msg=\"through the default\"\n");
}

// Lines longer than a pipe's atomic write size interleave unless each is written whole under the
// logger's lock, so every line must come out intact and in each writer's order.
TEST(LoggerTest, ConcurrentWritersProduceWholeLines) {
  constexpr int threads = 8;
  constexpr int linesPerThread = 200;
  constexpr size_t payloadSize = 3 * PIPE_BUF;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);

  std::string received;
  // The reader drains the pipe while the writers run. Without it, writers would block once the
  // pipe buffer filled.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) received.append(buf, n);
  });
  {
    Logger log(fds[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&log, t] {
        std::string payload(payloadSize, char('a' + t));
        for (int seq = 0; seq < linesPerThread; ++seq) {
          log.info("burst", {{"thread", t}, {"seq", seq}, {"payload", payload}});
        }
      });
    }
    for (auto& w : writers) w.join();
  }
  // Closing the write end makes the reader's read return 0, which lets its thread finish.
  close(fds[1]);
  reader.join();
  close(fds[0]);

  std::map<int, int> nextSeq;
  std::istringstream lines(received);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(afterTime(line));
    std::string level, msg, thread, seq, payload, extra;
    // The message and payload hold no spaces, so a whole line splits into exactly five fields.
    fields >> level >> msg >> thread >> seq >> payload;
    ASSERT_FALSE(fields >> extra) << "line carries more than its fields";
    ASSERT_EQ(msg, "msg=burst");
    ASSERT_TRUE(thread.starts_with("thread=") && seq.starts_with("seq=")) << line.substr(0, 200);
    int t = std::stoi(thread.substr(7));
    // nextSeq[t] starts at 0 on first use, so each thread's lines must arrive as 0, 1, 2 and so
    // on, with none missing.
    ASSERT_EQ(std::stoi(seq.substr(4)), nextSeq[t]++) << "thread " << t;
    ASSERT_TRUE(payload == "payload=" + std::string(payloadSize, char('a' + t)))
        << "torn payload, thread " << t;
  }
  ASSERT_EQ(nextSeq.size(), size_t(threads));
  for (auto [t, count] : nextSeq) EXPECT_EQ(count, linesPerThread) << "thread " << t;
}

}  // namespace
}  // namespace zarn::log
