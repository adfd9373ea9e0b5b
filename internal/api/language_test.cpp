// Error texts come in the language the caller prefers: English on request, else as always.
#include "internal/api/language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/api/status_text.h"

namespace zarn::api {
namespace {

// Traces: "de, en;q=0.8" has de at 1000 over en at 800, so Russian. In ",,;,en" the empty elements
// are skipped and en alone weighs 1000. With two headers "fr" and "en" the weights tie and fr was
// listed first, so Russian.
TEST(PreferredLanguageTest, EnglishOnlyWhenItsRangeWeighsMost) {
  struct Case {
    std::vector<std::string> headers;
    Language want;
  };
  const auto en = Language::English, ru = Language::Russian;
  const Case cases[] = {
      {{}, ru},
      {{"en"}, en},
      {{"EN-us"}, en},
      {{"en-GB,en;q=0.9"}, en},
      {{"ru"}, ru},
      {{"de, en;q=0.8"}, ru},
      {{"de;q=0.5, en;q=0.8"}, en},
      {{"ru;q=0.8, en"}, en},
      {{"en;q=0.5, ru;q=0.5"}, en},
      {{"ru;q=0.5, en;q=0.5"}, ru},
      {{"*"}, ru},
      {{"en;q=0"}, ru},
      {{"en;q=0.001"}, en},
      {{"en;q=1.5"}, ru},
      {{"en;q=abc"}, ru},
      {{"en;level=1"}, ru},
      {{"english"}, ru},
      {{"en-"}, ru},
      {{",,;,en"}, en},
      {{"ru", "en;q=0.9"}, ru},
      {{"fr", "en"}, ru},
      {{"de;q=0.1", "en;q=0.2"}, en},
  };
  for (const auto& c : cases) {
    Headers headers;
    // Brackets around each header value show in a failure message which values were sent and in
    // what order.
    std::string shown;
    for (const auto& h : c.headers) {
      headers.add("Accept-Language", h);
      shown += "[" + h + "]";
    }
    EXPECT_EQ(preferredLanguage(headers), c.want) << shown;
  }
}

class AnswerLanguageTest : public AllRoutesTest {
 protected:
  // With two VMs allowed per project, web-1 and web-2 fill the limit, so the later web-3 request
  // is the one refused.
  AnswerLanguageTest() : AllRoutesTest({.VMs = 2}) {}

  Answer in(const std::string& acceptLanguage, const std::string& token, const std::string& method,
            const std::string& target, const std::string& body) {
    HeaderList headers{{"Authorization", "Bearer " + token}};
    // An empty string sends no Accept-Language header at all, which covers the case of no
    // preference.
    if (!acceptLanguage.empty()) headers.emplace_back("Accept-Language", acceptLanguage);
    return call(method, target, body, headers);
  }
};

// A route's refusal reads as it always has without a preference, and in English when the caller
// prefers it; the refusal itself (status, what is written) is the same in both.
TEST_F(AnswerLanguageTest, ARoutesErrorComesInEitherLanguage) {
  const std::string alice = registerUser("alice");
  const std::string pool = savePool("DONE").ID;
  // These rows exist beforehand so that the duplicate-name cases for 'web-1' and 'data' are
  // refused.
  created(alice, "/api/v1/vm", vmBody("web-1"));
  created(alice, "/api/v1/disk", diskBody("data", pool));
  struct Case {
    std::string method, target, body;
    int status;
    std::string own, english;
  };
  // The last two cases expect the same text in both languages, so a message with no English
  // wording passes through unchanged.
  const Case cases[] = {
      {"POST", "/api/v1/vm", vmBody("ab"), 400, "Имя ВМ 'ab' слишком короткое. Минимум 3 символа, получено 2",
       "VM name 'ab' is too short: at least 3 characters, got 2"},
      {"POST", "/api/v1/vm", vmBody("web-1"), 400, "ВМ с именем 'web-1' уже существует",
       "a VM named 'web-1' already exists"},
      {"POST", "/api/v1/disk", R"({"spec":{"name":"big","sizeGb":11,"poolId":"p"}})", 400,
       "Размер диска 11 ГБ слишком велик. Максимум 10 ГБ", "disk size 11 GB is too large: at most 10 GB"},
      {"POST", "/api/v1/disk", diskBody("data", pool), 400, "Диск с именем 'data' уже существует",
       "a disk named 'data' already exists"},
      {"POST", "/api/v1/storage-pool", R"({"name":"ab","initialPvs":["sda"]})", 400,
       "Имя пула 'ab' должно быть длиной 3–30 символов", "pool name 'ab' must be 3 to 30 characters long"},
      {"PUT", "/api/v1/vm", R"({"status":{"id":"x","port":70000}})", 400,
       "Поле 'status.port' вне допустимого диапазона: от 0 до 65535, получено 70000",
       "field 'status.port' is out of range: from 0 to 65535, got 70000"},
      {"GET", "/api/v1/vm?limit=0", "", 400, "Параметр 'limit' должен быть целым числом от 1 до 1000",
       "limit must be a whole number from 1 to 1000"},
      {"POST", "/api/v1/disk", R"({"spec":{"name":"d2","sizeGb":1}})", 500, "poolId is required",
       "poolId is required"},
      {"GET", "/api/v1/vm/no-such-vm", "", 404, "not found", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    // A snapshot of every stored row, compared after all five requests, shows that a refused
    // request writes nothing whatever language it is answered in.
    const std::string stored = everyRow();
    // In "en;q=0.5, ru", ru weighs 1000 and outweighs en at 500, so the system's own text is
    // expected, as with no header.
    for (const char* header : {"", "ru", "en;q=0.5, ru"}) {
      EXPECT_EQ(in(header, alice, c.method, c.target, c.body).body,
                errorBody(c.status, std::string(reasonPhrase(c.status)), c.own))
          << "Accept-Language: " << header;
    }
    // The "en-US" range weighs 1000 and comes first, so English wins.
    for (const char* header : {"en", "en-US,en;q=0.9,ru;q=0.8"}) {
      EXPECT_EQ(in(header, alice, c.method, c.target, c.body).body,
                errorBody(c.status, std::string(reasonPhrase(c.status)), c.english))
          << "Accept-Language: " << header;
    }
    EXPECT_EQ(everyRow(), stored);
  }
  // The project's limit names its count in each language's grammar.
  created(alice, "/api/v1/vm", vmBody("web-2"));
  EXPECT_EQ(in("", alice, "POST", "/api/v1/vm", vmBody("web-3")).body,
            errorBody(409, "Conflict", "Превышен лимит проекта: не более 2 ВМ"));
  EXPECT_EQ(in("en", alice, "POST", "/api/v1/vm", vmBody("web-3")).body,
            errorBody(409, "Conflict", "project limit reached: at most 2 VMs"));
  // A request refused for its token is checked under an English preference too.
  EXPECT_EQ(in("en", "not-a-token", "GET", "/api/v1/vm", "").body,
            errorBody(401, "Unauthorized", "invalid token"));
}

}  // namespace
}  // namespace zarn::api
