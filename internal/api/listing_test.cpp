// Every listing route answers a page at a time with `limit` and `after`, and as it always has
// without them.
#include "internal/api/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/domain/block_device.h"
#include "internal/domain/event.h"

namespace zarn::api {
namespace {

using Keys = std::vector<std::string>;
using KeysOf = std::function<Keys(const std::string& body)>;

// The keys of a JSON list of records, in the order listed.
template <typename Record, typename Key>
KeysOf keysOf(Key key) {
  return [key](const std::string& body) {
    std::vector<Record> records;
    EXPECT_TRUE(json::decodeBody(body, records)) << body;
    Keys keys;
    for (const auto& r : records) keys.push_back(key(r));
    return keys;
  };
}
const KeysOf kByStatusID = [](const std::string& body) {
  static const std::regex id(R"re("status":\{"id":"([^"]+)")re");
  Keys keys;
  for (std::sregex_iterator it(body.begin(), body.end(), id), end; it != end; ++it) keys.push_back((*it)[1]);
  return keys;
};

// The target of a Link header's next page, or "" without one.
std::string nextTarget(const Answer& a) {
  std::smatch m;
  const std::string link(a.headers.get("Link"));
  if (!std::regex_match(link, m, std::regex(R"re(<([^>]*)>; rel="next")re"))) {
    EXPECT_EQ(link, "") << "not a Link to the next page";
    return "";
  }
  return m[1];
}

std::string withQuery(const std::string& target, const std::string& query) {
  return target + (target.find('?') == std::string::npos ? "?" : "&") + query;
}

class ListingTest : public AllRoutesTest {
 protected:
  // Every page of `target` from its first with `limit`, followed by its Link headers.
  std::vector<Answer> pages(const std::string& token, const std::string& target, size_t limit) {
    std::vector<Answer> all;
    for (std::string next = withQuery(target, "limit=" + std::to_string(limit));
         !next.empty() && all.size() < 50;) {
      all.push_back(as(token, "GET", next));
      EXPECT_EQ(all.back().status, 200) << next << " " << all.back().body;
      next = nextTarget(all.back());
    }
    return all;
  }
  // The keys of every row of those pages, in the order paged.
  static Keys keysOfPages(const std::vector<Answer>& answers, const KeysOf& keys, size_t limit) {
    Keys all;
    for (size_t i = 0; i < answers.size(); ++i) {
      const Keys page = keys(answers[i].body);
      EXPECT_LE(page.size(), limit);
      if (i + 1 < answers.size()) {
        EXPECT_EQ(page.size(), limit) << "only the last page is short";
      }
      all.insert(all.end(), page.begin(), page.end());
    }
    return all;
  }
  // A cursor of `token`'s listing `target`: the key after its first row.
  std::string firstCursor(const std::string& token, const std::string& target) {
    const std::string next = nextTarget(as(token, "GET", withQuery(target, "limit=1")));
    const size_t at = next.find("after=");
    EXPECT_NE(at, std::string::npos) << target;
    return at == std::string::npos ? "" : next.substr(at + 6);
  }
};

// Each listing pages through exactly the rows its whole answer holds, by Links to the next page,
// in the order the whole answer has where it fixes one; the whole answer carries no Link.
TEST_F(ListingTest, EveryListingPagesThroughEveryRowItShows) {
  const std::string alice = registerUser("alice");
  const std::string diskPool = savePool("DONE").ID;
  const std::string otherPool = savePool("DONE").ID;
  for (int i = 0; i < 3; ++i) createAll(alice, "a" + std::to_string(i), diskPool);
  created(alice, "/api/v1/disk", diskBody("elsewhere", otherPool));
  reportInventory({device("sdc"), device("sda"), device("sde"), device("sdb"), device("sdd")});
  const std::string volumePool = createPool(alice, "vols", {"sda", "sdb", "sdc"});

  struct Case {
    std::string target;
    KeysOf keys;
    bool ordered;  // the whole answer fixes an order, which the pages keep
  };
  const Case cases[] = {
      {"/api/v1/vm", kByStatusID, true},
      {"/api/v1/disk", kByStatusID, false},
      {"/api/v1/disk?poolId=" + diskPool, kByStatusID, false},
      {"/api/v1/attachment/", kByStatusID, false},
      {"/api/v1/storage-pool", kByStatusID, true},
      {"/api/v1/storage-pool/" + volumePool + "/physical-volume", kByStatusID, false},
      {"/api/v1/block-device", keysOf<domain::BlockDevice>([](const auto& d) { return d.StableID; }), true},
      {"/api/v1/events", keysOf<domain::Event>([](const auto& e) { return e.ID; }), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Answer whole = as(alice, "GET", c.target);
    ASSERT_EQ(whole.status, 200) << whole.body;
    EXPECT_FALSE(whole.headers.has("Link"));
    Keys want = c.keys(whole.body);
    ASSERT_GE(want.size(), 3u) << "too few rows to page";
    for (size_t limit : {size_t{1}, size_t{2}, want.size(), want.size() + 1}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      Keys got = keysOfPages(pages(alice, c.target, limit), c.keys, limit);
      if (!c.ordered) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(got, want);
    }
  }
}

// A page's Link keeps the request's other parameters, so a filtered listing stays filtered.
TEST_F(ListingTest, TheNextPageKeepsTheFilter) {
  const std::string alice = registerUser("alice");
  const std::string pool = savePool("DONE").ID, other = savePool("DONE").ID;
  created(alice, "/api/v1/disk", diskBody("here-1", pool));
  created(alice, "/api/v1/disk", diskBody("there", other));
  created(alice, "/api/v1/disk", diskBody("here-2", pool));

  const Answer first = as(alice, "GET", "/api/v1/disk/?poolId=" + pool + "&limit=1");
  const std::string next = nextTarget(first);
  EXPECT_TRUE(next.starts_with("/api/v1/disk/?poolId=" + pool + "&limit=1&after=")) << next;
  EXPECT_EQ(first.headers.get("Access-Control-Expose-Headers"), "Link");
  const Answer second = as(alice, "GET", next);
  EXPECT_NE(second.body.find("here-"), std::string::npos) << second.body;
  EXPECT_EQ(second.body.find("there"), std::string::npos) << second.body;
  EXPECT_EQ(nextTarget(second), "");
}

// A cursor names a place in a listing, not rows: another user who presents it sees only what
// that user may see, and an administrator sees every project's rows after it.
TEST_F(ListingTest, ACursorOfAnotherUsersPageShowsNothingOfTheirs) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob"), admin = loginAdmin();
  const std::string pool = savePool("DONE").ID;
  std::vector<Owned> alices, bobs;
  for (int i = 0; i < 2; ++i) bobs.push_back(createAll(bob, "b" + std::to_string(i), pool));
  for (int i = 0; i < 3; ++i) alices.push_back(createAll(alice, "a" + std::to_string(i), pool));

  // Bob's rows are all older than alice's: newest first they all follow her first row, oldest
  // first none does.
  struct Listing {
    std::string target;
    KeysOf keys;
    bool newestFirst;
  };
  const Listing listings[] = {
      {"/api/v1/vm", kByStatusID, true},
      {"/api/v1/disk", kByStatusID, false},
      {"/api/v1/attachment", kByStatusID, false},
      {"/api/v1/events", keysOf<domain::Event>([](const auto& e) { return e.ID; }), true}};
  for (const auto& [target, keys, newestFirst] : listings) {
    SCOPED_TRACE(target);
    const Answer asBob = as(bob, "GET", target + "?after=" + firstCursor(alice, target));
    ASSERT_EQ(asBob.status, 200) << asBob.body;
    Keys shown = keys(asBob.body), bobsOwn = keys(as(bob, "GET", target).body);
    std::sort(shown.begin(), shown.end());
    std::sort(bobsOwn.begin(), bobsOwn.end());
    EXPECT_TRUE(std::includes(bobsOwn.begin(), bobsOwn.end(), shown.begin(), shown.end()))
        << "alice's rows show in bob's page: " << asBob.body;
    EXPECT_EQ(shown.size(), newestFirst ? bobsOwn.size() : 0u);
  }
  // Newest first: after alice's newest VM come her older ones and, older still, bob's.
  const Answer asAdmin = as(admin, "GET", "/api/v1/vm?after=" + firstCursor(alice, "/api/v1/vm"));
  EXPECT_EQ(kByStatusID(asAdmin.body), (Keys{alices[1].vm, alices[0].vm, bobs[1].vm, bobs[0].vm}));
}

// What a client sends as `limit` or `after` is refused with a validation error unless it is a
// page size in bounds or a cursor a page handed out; nothing is read for a refused request.
TEST_F(ListingTest, MalformedPageParametersAreRefused) {
  const std::string alice = registerUser("alice");
  created(alice, "/api/v1/vm", vmBody("web-1"));
  const std::string limitText = "Параметр 'limit' должен быть целым числом от 1 до 1000";
  const std::string afterText = "Параметр 'after' должен быть курсором из заголовка Link страницы";
  struct Case {
    std::string query;
    std::string message;  // "" when the page is answered
  };
  const Case cases[] = {
      {"limit=1", ""},
      {"limit=1000", ""},
      {"limit=0001", ""},
      {"limit=0", limitText},
      {"limit=1001", limitText},
      {"limit=-1", limitText},
      {"limit=+5", limitText},
      {"limit=%205", limitText},
      {"limit=5abc", limitText},
      {"limit=1.5", limitText},
      {"limit=1e3", limitText},
      {"limit=", limitText},
      {"limit", limitText},
      {"limit=99999999999999999999999", limitText},
      {"limit=%00", limitText},
      {"limit=5%", limitText},
      {"limit=5;6", limitText},
      {"after=", afterText},
      {"after=%00", afterText},
      {"after=" + encodeCursor({1, std::string("ab\0cd", 5)}), afterText},
      {"after=" + encodeCursor({1, "line\nbreak"}), afterText},
      {"after=" + encodeCursor({1, std::string(513, 'x')}), afterText},
      {"after=bm90IGEga2V5", afterText},  // "not a key"
      {"after=eC55", afterText},          // "x.y": no number
      {"after=MS55", ""},                 // "1.y"
      {"after=MS55==", afterText},        // padded
      {"after=MS5%2F", afterText},        // "/" is not base64url
      {"after=MS55A", afterText},         // a length no encoding has
      {"after=MS4", ""},                  // "1.": the empty text
      {"after=MS5", afterText},           // bits an encoder leaves zero
      {"after=" + std::string(4000, 'A'), afterText},
      {"after=%zz", afterText},
      {"after=" + encodeCursor({INT64_MAX, "z"}), ""},
      {"after=" + encodeCursor({INT64_MIN, ""}), ""},
      {"limit=0&after=MS55", limitText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Answer a = as(alice, "GET", "/api/v1/vm?" + c.query);
    if (c.message.empty()) {
      EXPECT_EQ(a.status, 200) << a.body;
    } else {
      EXPECT_EQ(a.body, errorBody(400, "Bad Request", c.message));
    }
  }
}

// A cursor holds nothing but the key it was made from.
TEST(CursorTest, DecodesWhatItEncodes) {
  for (const PageKey& key : {PageKey{0, ""}, PageKey{-1, "a.b.c"}, PageKey{INT64_MAX, "0c9a2f1e-id"},
                             PageKey{INT64_MIN, "sdb"}, PageKey{7, "\xd0\x94\xd0\xb8\xd1\x81\xd0\xba"}}) {
    const std::string cursor = encodeCursor(key);
    EXPECT_EQ(cursor.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << cursor;
    EXPECT_EQ(decodeCursor(cursor), key) << cursor;
  }
}

}  // namespace
}  // namespace zarn::api
