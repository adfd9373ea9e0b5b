/*
 * Tests the catalogue's entry texts, and EventService against a reset database node. The
 * EventService tests cover where entries are stored, which projects each listing covers, the
 * 100-entry cap, a missing principal and a failed insert. The stored helper reads the repository
 * directly with no project filter, so it sees every row regardless of scope.
 */
#include "internal/service/event_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/domain/principal.h"
#include "internal/domain/time_format.h"
#include "internal/testsupport/callers.h"
#include "internal/testsupport/log_capture.h"
#include "internal/testsupport/test_node.h"

namespace zarn::service {
namespace {

using testsupport::as;

class EventServiceTest : public ::testing::Test {
 protected:
  // The node is shared, so every table is cleared before each test.
  void SetUp() override { testsupport::TestNode::instance().resetTables(); }

  // The summaries of a listing, in its order.
  static std::vector<std::string> summaries(const Result<std::vector<domain::Event>>& events) {
    std::vector<std::string> out;
    // An error result records a failure and yields an empty list, so the comparison that follows
    // fails too.
    if (!events) {
      ADD_FAILURE() << events.error().message();
      return out;
    }
    for (const auto& e : *events) out.push_back(e.Summary);
    return out;
  }
  std::vector<store::EventEntity> stored() {
    // No project and a limit of 1000 read every stored row across all projects.
    auto rows = repo.FindAll(Context::background(), std::nullopt, 1000);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<store::EventEntity>{};
  }

  store::EventRepo repo = store::NewEventRepo(testsupport::TestNode::instance().db());
  EventService events{repo};
};

TEST(EventCatalogueTest, TextsOfEveryEntry) {
  struct Case {
    EventEntry got;
    EventEntry want;
  };
  // The failed entries drop the ": reason" suffix when the reason is nullopt or empty.
  const Case cases[] = {
      {vmCreateEvent("web-1"),
       {"vm.create", "Создана VM web-1", "Виртуальная машина web-1 успешно создана", "primary"}},
      {vmDeleteEvent(),
       {"vm.delete", "ВМ перешла в режим удаления", "Виртуальная машина перешла в режим удаления", "warn"}},
      {diskAttachEvent("d-1", "v-2"),
       {"disk.attach", "Диск подключен к VM", "Диск d-1 подключен к VM v-2", "primary"}},
      {diskDetachEvent(), {"disk.detach", "Подключение диска удалено", "Подключение диска удалено", "warn"}},
      {diskCreateEvent("data", 10),
       {"disk.create", "Создан диск data", "Диск data размером 10GB успешно создан", "primary"}},
      {diskDeleteEvent(),
       {"disk.delete", "Диск перешел в режим удаления", "Диск перешел в режим удаления", "warn"}},
      {domain::vmFailedEvent("web-1", "no room for the guest"),
       {"vm.failed", "Ошибка VM web-1",
        "Виртуальная машина web-1 перешла в состояние ошибки: no room for the guest", "warn"}},
      {domain::vmFailedEvent("web-1", std::nullopt),
       {"vm.failed", "Ошибка VM web-1", "Виртуальная машина web-1 перешла в состояние ошибки", "warn"}},
      {domain::diskFailedEvent("data", "no room in the pool"),
       {"disk.failed", "Ошибка диска data", "Диск data перешел в состояние ошибки: no room in the pool",
        "warn"}},
      {domain::diskFailedEvent("data", ""),
       {"disk.failed", "Ошибка диска data", "Диск data перешел в состояние ошибки", "warn"}},
      {storagePoolCreateEvent("pool-01"),
       {"storage-pool.create", "Создан пул pool-01", "Пул pool-01 типа lvm", "primary"}},
      {storagePoolExtendEvent("pool-01", 3),
       {"storage-pool.extend", "Расширение пула pool-01", "Добавлено 3 PV", "primary"}},
      {storagePoolReduceEvent("pool-01", "/dev/sdb"),
       {"storage-pool.reduce", "Уменьшение пула pool-01", "Удаляется PV /dev/sdb", "warn"}},
      {storagePoolDeleteEvent("pool-01"),
       {"storage-pool.delete", "Удаление пула pool-01", "Пул переведён в DELETING", "warn"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.Kind, c.want.Kind);
    EXPECT_EQ(c.got.Summary, c.want.Summary) << c.want.Kind;
    EXPECT_EQ(c.got.Details, c.want.Details) << c.want.Kind;
    EXPECT_EQ(c.got.Accent, c.want.Accent) << c.want.Kind;
  }
}

TEST_F(EventServiceTest, StoresTheTextsInTheActorsProject) {
  ASSERT_TRUE(events.Create(as("alice-id"), vmCreateEvent("web-1")));
  // An administrator with an empty user id stands for a service-token caller.
  ASSERT_TRUE(events.Create(as("", domain::RoleAdmin), vmDeleteEvent())) << "a service-token caller";

  auto rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  // Sorting by kind puts "vm.create" before "vm.delete" regardless of storage order.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Kind < b.Kind; });
  const auto& created = rows[0];
  EXPECT_EQ(created.Kind, "vm.create");
  EXPECT_EQ(created.Summary, "Создана VM web-1");
  EXPECT_EQ(created.Details, "Виртуальная машина web-1 успешно создана");
  EXPECT_EQ(created.Accent, "primary");
  EXPECT_EQ(created.ProjectID, "alice-id");
  EXPECT_EQ(rows[1].ProjectID, "") << "an empty user id is stored as the empty project, not as none";

  auto listed = events.FindAll(as("alice-id"));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const domain::Event& e = (*listed)[0];
  EXPECT_EQ(e.ID, created.ID);
  EXPECT_EQ(e.Summary, "Создана VM web-1");
  EXPECT_EQ(e.Timestamp, domain::formatTime(created.CreatedAt));
}

TEST_F(EventServiceTest, NewestHundredOfTheCallersScope) {
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE(events.Create(as("alice-id"), "vm.create", "a" + std::to_string(i), "", "primary"));
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(events.Create(as("bob-id"), "vm.create", "b" + std::to_string(i), "", "primary"));

  std::vector<std::string> alice, bob, all;
  // Alice's newest hundred run from a149 down to a50; bob's thirty from b29 to b0.
  for (int i = 149; i >= 50; --i) alice.push_back("a" + std::to_string(i));
  for (int i = 29; i >= 0; --i) bob.push_back("b" + std::to_string(i));
  all = bob;
  // An administrator gets the hundred newest overall: bob's 30 were written last, then alice's
  // a149 down to a80, which makes 70 more.
  all.insert(all.end(), alice.begin(), alice.begin() + 70);

  EXPECT_EQ(summaries(events.FindAll(as("alice-id"))), alice);
  EXPECT_EQ(summaries(events.FindAll(as("bob-id"))), bob);
  EXPECT_EQ(summaries(events.FindAll(as("admin-id", domain::RoleAdmin))), all);
  EXPECT_EQ(summaries(events.FindAll(as("", domain::RoleAdmin))), all)
      << "service-token callers see everything";
  EXPECT_TRUE(summaries(events.FindAll(as("carol-id"))).empty());
}

// The project is the actor's: an administrator's action on a user's VM is the administrator's.
TEST_F(EventServiceTest, AdministratorsEventStaysOutOfTheOwnersList) {
  ASSERT_TRUE(events.Create(as("alice-id"), vmCreateEvent("web-1")));
  ASSERT_TRUE(events.Create(as("admin-id", domain::RoleAdmin), vmDeleteEvent()));

  EXPECT_EQ(summaries(events.FindAll(as("alice-id"))), std::vector<std::string>{"Создана VM web-1"});
  EXPECT_EQ(summaries(events.FindAll(as("admin-id", domain::RoleAdmin))),
            (std::vector<std::string>{"ВМ перешла в режим удаления", "Создана VM web-1"}));
  // The role "Admin" differs in case from domain::RoleAdmin and opens only carol's own, empty
  // project.
  EXPECT_TRUE(summaries(events.FindAll(as("carol-id", "Admin"))).empty())
      << "only the exact role opens every project";
}

TEST_F(EventServiceTest, WithoutPrincipalNothingIsStoredOrRead) {
  testsupport::LogCapture log;
  // Create without a principal succeeds, stores nothing and logs one WARN line naming the kind.
  EXPECT_TRUE(events.Create(Context::background(), vmCreateEvent("web-1")));
  EXPECT_TRUE(stored().empty());
  auto lines = log.lines("event: no principal in context, skipping");
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_NE(lines[0].find("level=WARN"), std::string::npos);
  EXPECT_NE(lines[0].find("kind=vm.create"), std::string::npos) << lines[0];

  auto listed = events.FindAll(Context::background());
  ASSERT_FALSE(listed);
  // Listing without a principal fails with ErrNoPrincipal instead of returning an empty list.
  EXPECT_TRUE(is(listed.error(), domain::ErrNoPrincipal));
}

TEST_F(EventServiceTest, InsertFailureIsLoggedAndReturned) {
  testsupport::LogCapture log;
  auto [ctx, cancel] = as("alice-id").withCancel();
  // Cancelling the context first makes the insert fail with ErrCanceled.
  cancel();
  auto st = events.Create(ctx, vmDeleteEvent());
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrCanceled)) << st.error().message();
  EXPECT_TRUE(stored().empty());
  auto lines = log.lines("event: insert failed");
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_NE(lines[0].find("level=ERROR"), std::string::npos);
  EXPECT_NE(lines[0].find("kind=vm.delete"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("err="), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace zarn::service
