#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "internal/api/all_routes_test_fixture.h"
#include "internal/json/decode.h"

namespace zarn::api {
namespace {

// Lists asked for it name each record's project and its owner; every answer stays as it was
// without.
using ProjectListsTest = AllRoutesTest;

// The projects of a list's records, in its order.
template <typename Record>
std::vector<std::optional<domain::Project>> projectsOf(const std::string& body) {
  std::vector<Record> records;
  EXPECT_TRUE(json::decodeBody(body, records)) << body;
  std::vector<std::optional<domain::Project>> projects;
  for (const auto& record : records) projects.push_back(record.Project);
  return projects;
}

// The list's body with every record's project taken out.
std::string withoutProjects(const std::string& body) {
  static const std::regex project(R"re(,"project":\{"id":"[^"]*","owner":"[^"]*"\})re");
  return std::regex_replace(body, project, "");
}

TEST_F(ProjectListsTest, ListsAskedForProjectsNameWhoseEachRecordIs) {
  const std::string alice = registerUser("alice"), bob = registerUser("bob"), admin = loginAdmin();
  const std::string poolID = savePool("DONE").ID;
  createAll(alice, "alice", poolID);
  createAll(bob, "bob", poolID);
  const std::map<std::string, std::string> loginOf{{principalOf(alice).UserID, "alice"},
                                                   {principalOf(bob).UserID, "bob"}};
  using Projects = std::vector<std::optional<domain::Project>> (*)(const std::string&);
  const struct {
    std::string list;  // its path and query, to which withProject is added
    Projects projects;
  } lists[] = {
      {"/api/v1/vm", projectsOf<domain::VM>},
      {"/api/v1/disk", projectsOf<domain::Disk>},
      {"/api/v1/disk?poolId=" + poolID, projectsOf<domain::Disk>},
      {"/api/v1/attachment", projectsOf<domain::Attachment>},
      {"/api/v1/events", projectsOf<domain::Event>},
  };
  auto read = [&](const std::string& token, const std::string& target) {
    auto answer = as(token, "GET", target);
    EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
    return answer.body;
  };
  // The moment of the answer aside.
  auto timeless = [](const std::string& body) {
    static const std::regex stamp(R"re("timestamp":"[^"]*")re");
    return std::regex_replace(body, stamp, "");
  };
  for (const auto& [list, projects] : lists) {
    SCOPED_TRACE(list);
    const std::string sep = list.find('?') == std::string::npos ? "?" : "&";
    const std::string plain = timeless(read(admin, list));
    for (const char* other : {"false", "1", "TRUE", ""}) {
      EXPECT_EQ(timeless(read(admin, list + sep + "withProject=" + other)), plain) << other;
    }

    // The administrator's list holds both projects, each record named with its own.
    const std::string named = read(admin, list + sep + "withProject=true");
    EXPECT_EQ(timeless(withoutProjects(named)), plain) << "nothing but the projects is added";
    std::set<std::string> owners;
    for (const auto& project : projects(named)) {
      ASSERT_TRUE(project) << named;
      EXPECT_EQ(project->Owner, loginOf.at(project->ID)) << named;
      owners.insert(project->Owner);
    }
    EXPECT_EQ(owners, (std::set<std::string>{"alice", "bob"})) << named;
    // A user's own list names only the user.
    for (const auto& project : projects(read(alice, list + sep + "withProject=true"))) {
      EXPECT_EQ(project ? project->Owner : "none", "alice");
    }
  }
  // The names say whose: Alice's VM is hers.
  std::vector<domain::VM> vms;
  ASSERT_TRUE(json::decodeBody(read(admin, "/api/v1/vm?withProject=true"), vms));
  ASSERT_EQ(vms.size(), 2u);
  for (const auto& vm : vms) EXPECT_EQ(vm.Project.value_or(domain::Project{}).Owner + "-vm", vm.Spec.Name);
}

}  // namespace
}  // namespace zarn::api
