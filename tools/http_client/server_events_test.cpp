/*
 * Checks ServerEventParser against a table of texts. Each text is fed once whole and once a byte
 * at a time, and both runs must give the same events and the same lastEventID. The comment count
 * is checked on the whole run only.
 */
#include "tools/http_client/server_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn::httpclient {

// Field-wise equality and PrintTo live in the type's namespace so that EXPECT_EQ can compare and
// print vectors of ServerEvent.
bool operator==(const ServerEvent& a, const ServerEvent& b) {
  return a.id == b.id && a.event == b.event && a.data == b.data;
}
void PrintTo(const ServerEvent& e, std::ostream* os) {
  *os << "{id=" << e.id << " event=" << e.event << " data=" << e.data << "}";
}

namespace {

// Drains every event the parser can give now; next returns nothing once the buffered bytes hold no
// further closing blank line.
std::vector<ServerEvent> parsed(ServerEventParser& parser) {
  std::vector<ServerEvent> events;
  while (auto event = parser.next()) events.push_back(*event);
  return events;
}

// Each text is read whole and a byte at a time alike: where the bytes are cut changes nothing.
TEST(ServerEventParserTest, ReadsEventsAsAnEventSourceDoesWhereverTheBytesAreCut) {
  const struct {
    const char* name;
    std::string text;
    std::vector<ServerEvent> events;
    std::size_t comments;
    // It stays empty for the cases that never send an id.
    std::string lastEventID = "";
  } cases[] = {
      {"one event",
       "id: 7\nevent: vm\ndata: {\"op\":\"created\"}\n\n",
       {{"7", "vm", "{\"op\":\"created\"}"}},
       0,
       "7"},
      {"an id alone is where the stream stands", "id: 12\n\n", {}, 0, "12"},
      {"an id counts at its blank line only", "id: 3\ndata: a\n\nid: 4\ndata: b\n", {{"3", "", "a"}}, 0, "3"},
      {"CRLF and CR line ends",
       "id: 1\r\nevent: disk\r\ndata: a\r\n\r\nid: 2\revent: vm\rdata: b\r\r",
       {{"1", "disk", "a"}, {"2", "vm", "b"}},
       0,
       "2"},
      {"data lines joined, no space after the colon", "data:a\ndata: b\n\n", {{"", "", "a\nb"}}, 0},
      {"comments are heartbeats", ": keep-alive\n\n: keep-alive\n\ndata: x\n\n", {{"", "", "x"}}, 2},
      {"the id carries over, the kind does not",
       "id: 5\nevent: vm\ndata: a\n\ndata: b\n\n",
       {{"5", "vm", "a"}, {"5", "", "b"}},
       0,
       "5"},
      {"an event without data is none", "event: vm\n\ndata: a\n\n", {{"", "", "a"}}, 0},
      {"an unfinished event waits for its blank line", "data: a\n\ndata: b\n", {{"", "", "a"}}, 0},
  };
  // Each case gets fresh parsers, so no buffered bytes or carried id leak from one case into the
  // next.
  for (const auto& c : cases) {
    ServerEventParser whole;
    whole.feed(c.text);
    EXPECT_EQ(parsed(whole), c.events) << c.name;
    EXPECT_EQ(whole.comments(), c.comments) << c.name;
    EXPECT_EQ(whole.lastEventID(), c.lastEventID) << c.name;

    ServerEventParser byByte;
    std::vector<ServerEvent> events;
    for (char byte : c.text) {
      byByte.feed(std::string_view(&byte, 1));
      // Draining after every byte takes each event the moment its blank line completes; the events
      // gathered this way must still equal the whole-text result.
      for (auto& e : parsed(byByte)) events.push_back(std::move(e));
    }
    EXPECT_EQ(events, c.events) << c.name << ", a byte at a time";
    EXPECT_EQ(byByte.lastEventID(), c.lastEventID) << c.name << ", a byte at a time";
  }
}

}  // namespace
}  // namespace zarn::httpclient
