// Listings read a page at a time: every row once, in a stable order, each page by an index range.
#include "internal/store/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/store/block_device_repo.h"
#include "internal/store/event_repo.h"
#include "internal/store/repo_test_fixture.h"
#include "internal/store/vm_repo.h"

namespace zarn::store {
namespace {

using PageTest = RepoTest;

// Every row `fetch(request)` pages through, limit at a time, and the pages it took.
template <typename Fetch>
auto everyPage(Fetch fetch, size_t limit) {
  using Entity = typename std::decay_t<decltype(fetch(PageRequest{})->items)>::value_type;
  std::vector<std::vector<Entity>> pages;
  PageRequest request{std::nullopt, limit};
  for (int guard = 0; guard < 100; ++guard) {
    auto page = fetch(request);
    EXPECT_TRUE(page) << page.error().message();
    if (!page) break;
    EXPECT_LE(page->items.size(), limit);
    pages.push_back(page->items);
    if (!page->next) break;
    request.after = page->next;
  }
  return pages;
}

template <typename Entity>
IDs idsOf(const std::vector<std::vector<Entity>>& pages) {
  IDs ids;
  for (const auto& page : pages) {
    for (const auto& e : page) ids.push_back(e.ID);
  }
  return ids;
}

VMEntity vmAt(std::string id, std::string project, Time created) {
  VMEntity e;
  e.ID = id;
  e.Kind = "VM";
  e.SpecName = id;
  e.CreatedAt = created;
  e.Phase = "DONE";
  e.ProjectID = project;
  return e;
}

// Rows made in the same instant tell apart by id: a key of the time alone would skip or repeat
// them at a page's edge.
TEST_F(PageTest, RowsOfOneInstantAreEachListedOnceNewestFirst) {
  auto repo = NewVMRepo(db);
  for (const auto& id : {"b", "e", "a", "d", "c"}) ASSERT_TRUE(repo.Save(ctx, vmAt(id, "alice", at(0s))));
  ASSERT_TRUE(repo.Save(ctx, vmAt("new", "alice", at(1s))));
  ASSERT_TRUE(repo.Save(ctx, vmAt("old", "alice", at(-1s))));
  ASSERT_TRUE(repo.Save(ctx, vmAt("bobs", "bob", at(0s))));

  for (size_t limit : {1, 2, 3, 8, 9}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    auto own =
        everyPage([&](const PageRequest& r) { return repo.FindPageByKind(ctx, "VM", "alice", r); }, limit);
    EXPECT_EQ(idsOf(own), (IDs{"new", "e", "d", "c", "b", "a", "old"}));
    EXPECT_EQ(own.size(), (7 + limit - 1) / limit) << "the last full page says no more follow";
    auto all = everyPage(
        [&](const PageRequest& r) { return repo.FindPageByKind(ctx, "VM", std::nullopt, r); }, limit);
    EXPECT_EQ(idsOf(all), (IDs{"new", "e", "d", "c", "bobs", "b", "a", "old"}));
  }
}

// A page goes on after the key it is given, whether or not a row still holds it.
TEST_F(PageTest, APageGoesOnAfterAKeyWhoseRowIsGone) {
  auto repo = NewVMRepo(db);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(repo.Save(ctx, vmAt("vm" + std::to_string(i), "p", at(i * 1s))));
  auto first = repo.FindPageByKind(ctx, "VM", "p", PageRequest{std::nullopt, 2});
  ASSERT_TRUE(first && first->next);
  EXPECT_EQ(*first->next, creationKey(vmAt("vm2", "p", at(2s))));
  ASSERT_TRUE(repo.DeleteByID(ctx, "vm2"));

  auto rest = repo.FindPageByKind(ctx, "VM", "p", PageRequest{first->next, 2});
  ASSERT_TRUE(rest);
  EXPECT_EQ(sortedIDs(rest->items), (IDs{"vm0", "vm1"}));
  EXPECT_FALSE(rest->next);
}

// Devices of one display name, even one device reported twice, are told apart by their place.
TEST_F(PageTest, BlockDevicesPageByDisplayNameAndPlace) {
  auto repo = NewBlockDeviceRepo(db);
  auto device = [](std::string stableID, std::string name) {
    return BlockDeviceEntityHost{stableID, name, 1, "m", "s", "free", std::nullopt, at(0s)};
  };
  ASSERT_TRUE(repo.ReplaceAll(ctx, {device("d1", "sdb"), device("d2", "sda"), device("d3", "sdb"),
                                    device("d1", "sdb"), device("d4", "")}));
  for (size_t limit : {1, 2, 5}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    std::vector<std::string> seen;
    for (const auto& page : everyPage([&](const PageRequest& r) { return repo.FindPage(ctx, r); }, limit)) {
      for (const auto& d : page) seen.push_back(d.DisplayName + ":" + d.StableID);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{":d4", "sda:d2", "sdb:d1", "sdb:d3", "sdb:d1"}));
  }
}

// The journal pages past the hundred newest entries FindAll shows.
TEST_F(PageTest, TheJournalPagesBackToItsFirstEntry) {
  auto repo = NewEventRepo(db);
  for (int i = 0; i < 130; ++i) {
    EventEntity e{.ID = "",
                  .Kind = "k",
                  .Summary = "s",
                  .Details = "d",
                  .Accent = "a",
                  .ProjectID = "p",
                  .CreatedAt = at(i * 1ms)};
    ASSERT_TRUE(repo.Insert(ctx, e));
  }
  auto pages = everyPage([&](const PageRequest& r) { return repo.FindPage(ctx, "p", r); }, 50);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].size(), 30u);
  EXPECT_EQ(pages[2].back().CreatedAt, at(0s));
  auto other = repo.FindPage(ctx, "q", PageRequest{std::nullopt, 50});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->items.empty());
}

// Each listing's statements read an index in the listing's order: no page sorts or scans a table,
// however many rows lie before it.
TEST_F(PageTest, EveryListingReadsAnIndexInItsOrder) {
  // Touching the repositories builds their statements.
  ASSERT_GE(madePageStatements().size(), 2u * 13);
  // On a connection of its own, given back by the rollback: a plan's statement keeps its read open.
  auto tx = db->begin(ctx);
  ASSERT_TRUE(tx);
  for (const auto& sql : madePageStatements()) {
    const dqlite::Params unbound(std::count(sql.begin(), sql.end(), '?'), dqlite::Value());
    auto plan = tx->query(ctx, "EXPLAIN QUERY PLAN " + sql, unbound);
    ASSERT_TRUE(plan) << sql << ": " << plan.error().message();
    for (const auto& row : *plan) {
      int64_t id = 0, parent = 0, unused = 0;
      std::string detail;
      ASSERT_TRUE(row.scan(id, parent, unused, detail));
      EXPECT_EQ(detail.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << detail;
      const bool indexed = detail.starts_with("SEARCH") || detail.find("USING INDEX") != std::string::npos ||
                           detail.find("USING COVERING INDEX") != std::string::npos;
      EXPECT_TRUE(indexed) << sql << "\n" << detail;
    }
  }
  EXPECT_TRUE(tx->rollback(ctx));
}

}  // namespace
}  // namespace zarn::store
