// The change feed's reads and pruning. What the triggers write is held against the services'
// own rows beside the feed (internal/service/change_feed_test.cpp).
#include "internal/store/change_repo.h"

#include <gtest/gtest.h>

#include "internal/store/dqlite/stored_time.h"
#include "internal/store/repo_test_fixture.h"

namespace zarn::store {
namespace {

// Test fixture that writes rows straight into `change` and reads them back through the repo.
class ChangeRepoTest : public RepoTest {
 protected:
  // Appends a change as the triggers would; its sequence number.
  int64_t append(const std::string& kind, std::optional<std::string> project, Time when = at(0s)) {
    // The time is written in its stored text form, the same form the repo's read parses back. The
    // change's sequence number is the insert's lastInsertId, and the helper returns 0 if the
    // insert failed.
    auto r =
        db->exec(ctx, "INSERT INTO change (at, kind, op, row_id, project_id, data) VALUES (?, ?, ?, ?, ?, ?)",
                 {dqlite::formatStoredTime(when), kind, "created", "row", project, "{}"});
    EXPECT_TRUE(r) << r.error().message();
    return r ? r->lastInsertId : 0;
  }
  // Only the sequence numbers of a read, so that each case can be stated as a list.
  std::vector<int64_t> seqs(const ChangeQuery& query) {
    auto page = repo.Read(ctx, query);
    EXPECT_TRUE(page) << page.error().message();
    std::vector<int64_t> out;
    if (page) {
      for (const auto& row : page->rows) out.push_back(row.Seq);
    }
    return out;
  }
  ChangeBounds bounds() {
    auto b = repo.Bounds(ctx);
    EXPECT_TRUE(b) << b.error().message();
    return b.value_or(ChangeBounds{});
  }

  ChangeRepo repo{db};
};

TEST_F(ChangeRepoTest, ReadsWhatTheQueryAsksForWithTheBoundsOfTheSameRead) {
  // `agent` has the empty string as its project, which is not NULL. It is therefore nobody's
  // project, unlike `pool`, whose project is absent.
  const int64_t vm1 = append("vm", "p1"), disk2 = append("disk", "p2"),
                pool = append("storage-pool", std::nullopt), journal1 = append("journal", "p1"),
                agent = append("journal", ""), vm2 = append("vm", "p2");
  using Kinds = std::vector<std::string>;
  struct Case {
    const char* name;
    ChangeQuery query;
    std::vector<int64_t> want;
  };
  // With project "p1" the filter keeps p1's rows and NULL-project rows only: vm1, pool and
  // journal1, but not agent's "". Kinds become ",v,storage,", and instr looks for ",vm," inside
  // it, so a partial name matches nothing.
  const Case cases[] = {
      {"everything", {.after = vm1 - 1}, {vm1, disk2, pool, journal1, agent, vm2}},
      {"after a change", {.after = pool}, {journal1, agent, vm2}},
      {"a page", {.after = vm1 - 1, .limit = 2}, {vm1, disk2}},
      {"a project and the changes of none", {.after = vm1 - 1, .project = "p1"}, {vm1, pool, journal1}},
      {"an administrator's journal is nobody's project", {.after = vm1 - 1, .project = ""}, {pool, agent}},
      {"kinds", {.after = vm1 - 1, .kinds = Kinds{"vm", "storage-pool"}}, {vm1, pool, vm2}},
      {"kinds of a project", {.after = vm1 - 1, .project = "p2", .kinds = Kinds{"vm"}}, {vm2}},
      {"a kind's name is matched whole", {.after = vm1 - 1, .kinds = Kinds{"v", "storage"}}, {}},
      {"nothing after the newest", {.after = vm2}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(seqs(c.query), c.want) << c.name;

  // No rows come after vm2, but the one-row left side of the join still carries the bounds: last =
  // vm2, pruned = 0.
  auto page = repo.Read(ctx, {.after = vm2});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bounds, (ChangeBounds{.last = vm2, .pruned = 0}))
      << "an empty page still tells where the feed stands";
  EXPECT_EQ(bounds(), page->bounds);
}

TEST_F(ChangeRepoTest, ReadsTheRowAsStored) {
  const int64_t seq = append("journal", std::nullopt, at(3s));
  auto page = repo.Read(ctx, {.after = seq - 1});
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0], (ChangeEntity{.Seq = seq,
                                         .At = at(3s),
                                         .Kind = "journal",
                                         .Op = "created",
                                         .RowID = "row",
                                         .ProjectID = std::nullopt,
                                         .Data = "{}"}));
}

// A row is kept, and the scan stops, once its seq is greater than last − keep and its time is not
// before `before`. For "by age" with keep 100, every seq passes the count test, so 0s and 1s go
// and 5s stops the scan (not before 5s): 2 pruned.
TEST_F(ChangeRepoTest, PrunesTheOldestRunOfWhatIsPastAgeOrCount) {
  struct Case {
    const char* name;
    std::vector<Time> times;  // of the rows, oldest first
    Time before;
    int64_t keep, batch;
    size_t pruned;  // the oldest this many go
  };
  // In "only a run", the 9s row stops the scan, so the 1s row behind it stays. In "by count", keep
  // 1 makes last − 1 the limit, so only the newest row survives.
  const Case cases[] = {
      {"by age", {at(0s), at(1s), at(5s), at(6s)}, at(5s), 100, 10, 2},
      {"only a run: an old row behind a young one stays", {at(0s), at(9s), at(1s)}, at(5s), 100, 10, 1},
      {"by count", {at(5s), at(6s), at(7s), at(8s)}, at(0s), 1, 10, 3},
      {"a batch at most", {at(0s), at(1s), at(2s)}, at(5s), 100, 2, 2},
      {"nothing due", {at(5s), at(6s)}, at(5s), 2, 10, 0},
      {"every row", {at(0s), at(1s)}, at(5s), 0, 10, 2},
  };
  for (const auto& c : cases) {
    // Each case starts from empty tables; the checks compare with `written`, not with fixed
    // sequence numbers.
    testsupport::TestNode::instance().resetTables();
    std::vector<int64_t> written;
    for (Time t : c.times) written.push_back(append("vm", "p", t));
    auto pruned = repo.PruneOldest(ctx, c.before, c.keep, c.batch);
    ASSERT_TRUE(pruned) << c.name << ": " << pruned.error().message();
    EXPECT_EQ(*pruned, int64_t(c.pruned)) << c.name;
    EXPECT_EQ(seqs({.after = 0}), std::vector<int64_t>(written.begin() + c.pruned, written.end())) << c.name;
    // Pruning never moves `last`. In "every row", no rows are left, yet `pruned` is the second
    // written seq.
    EXPECT_EQ(bounds(),
              (ChangeBounds{.last = written.back(), .pruned = c.pruned ? written[c.pruned - 1] : 0}))
        << c.name << ": the horizon names the newest pruned, also once none is left";
  }
}

}  // namespace
}  // namespace zarn::store
