/*
 * Exercises Metrics through its scrape text. The tests cover requests counted by status class with
 * latency buckets, the task and statement series, and reader gauges next to the process series.
 * Single samples are read back by series name.
 */
#include "internal/metrics/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/testsupport/samples.h"


namespace zarn::metrics {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// The sample's value; -1 when the text has none.
double sample(const std::string& text, const std::string& series) {
  // -1 is never a count or a duration, so a missing series does not match an expected 0.
  return testsupport::sampleValue(text, series).value_or(-1);
}

TEST(MetricsTest, RequestsCountByStatusClassAndTime) {
  Metrics metrics;
  RequestSeries& vm = metrics.requests().series("/api/v1/vm/{id}", "GET");
  // The same route and method give the same object, and another method gives a different one.
  EXPECT_EQ(&vm, &metrics.requests().series("/api/v1/vm/{id}", "GET"));
  EXPECT_NE(&vm, &metrics.requests().series("/api/v1/vm/{id}", "DELETE"));
  // 200 and 204 fall in 2xx, 404 in 4xx and 503 in 5xx. 0 lies outside 100..599, so it counts as
  // other. All five take 2ms.
  for (int status : {200, 204, 404, 503, 0}) vm.observe(status, 2ms);

  const std::string text = metrics.scrape();
  const std::string labels = R"(method="GET",route="/api/v1/vm/{id}")";
  EXPECT_EQ(sample(text, "zarn_http_requests_total{code=\"2xx\"," + labels + "}"), 2);
  EXPECT_EQ(sample(text, "zarn_http_requests_total{code=\"4xx\"," + labels + "}"), 1);
  EXPECT_EQ(sample(text, "zarn_http_requests_total{code=\"5xx\"," + labels + "}"), 1);
  EXPECT_EQ(sample(text, "zarn_http_requests_total{code=\"other\"," + labels + "}"), 1);
  EXPECT_EQ(sample(text, "zarn_http_request_duration_seconds_count{" + labels + "}"), 5);
  // Buckets are cumulative. 2ms is above 0.001 s, so that bucket holds 0, and within 0.0025 s, so
  // that bucket holds all 5.
  EXPECT_EQ(sample(text, "zarn_http_request_duration_seconds_bucket{" + labels + ",le=\"0.001\"}"), 0);
  EXPECT_EQ(sample(text, "zarn_http_request_duration_seconds_bucket{" + labels + ",le=\"0.0025\"}"), 5);
  // A route nobody asked for shows no series.
  EXPECT_THAT(text, Not(HasSubstr("DELETE")));
}

TEST(MetricsTest, TasksAndStatementsCountByTheirLabels) {
  Metrics metrics;
  metrics.tasks().claimed("VM");
  metrics.tasks().claimed("VM");
  metrics.tasks().done("VM");
  metrics.tasks().repeated("Disk");
  metrics.tasks().failed("StoragePool");
  metrics.statements().read(300us);
  metrics.statements().write(20ms);
  metrics.statements().named("vm.FindByID", 300us);
  metrics.statements().named("vm.FindByID", 200us);
  metrics.statements().named("tx.Commit", 20ms);

  const std::string text = metrics.scrape();
  EXPECT_EQ(sample(text, R"(zarn_tasks_claimed_total{resource="VM"})"), 2);
  EXPECT_EQ(sample(text, R"(zarn_tasks_done_total{resource="VM"})"), 1);
  EXPECT_EQ(sample(text, R"(zarn_tasks_repeated_total{resource="Disk"})"), 1);
  EXPECT_EQ(sample(text, R"(zarn_tasks_failed_total{resource="StoragePool"})"), 1);
  EXPECT_EQ(sample(text, R"(zarn_db_statement_duration_seconds_bucket{kind="read",le="0.0005"})"), 1);
  // 20ms exceeds 0.01 s, so the write's bucket is 0 while its count is 1.
  EXPECT_EQ(sample(text, R"(zarn_db_statement_duration_seconds_bucket{kind="write",le="0.01"})"), 0);
  EXPECT_EQ(sample(text, R"(zarn_db_statement_duration_seconds_count{kind="write"})"), 1);
  EXPECT_EQ(sample(text, R"(zarn_db_statements_total{statement="vm.FindByID"})"), 2);
  // 300us plus 200us is 0.0005 s. NEAR allows for floating-point rounding.
  EXPECT_NEAR(sample(text, R"(zarn_db_statement_seconds_total{statement="vm.FindByID"})"), 0.0005, 1e-9);
  EXPECT_EQ(sample(text, R"(zarn_db_statements_total{statement="tx.Commit"})"), 1);
}

TEST(MetricsTest, ScrapeReadsGaugesAndTheProcess) {
  Metrics metrics;
  int reads = 0;
  metrics.readAtScrape([&reads] {
    ++reads;
    return std::vector<Reading>{{"zarn_test_depth", "A depth.", 7}, {"zarn_test_age_seconds", "An age.", 1.5}};
  });
  metrics.readAtScrape([] { return std::vector<Reading>{}; });  // one that could read nothing

  const std::string text = metrics.scrape();
  // A reader runs once per scrape and not when it is registered.
  EXPECT_EQ(reads, 1);
  EXPECT_THAT(text, HasSubstr("# TYPE zarn_test_depth gauge\nzarn_test_depth 7\n"));
  EXPECT_EQ(sample(text, "zarn_test_age_seconds"), 1.5);
  EXPECT_GT(sample(text, "zarn_process_resident_memory_bytes"), 1e6);
  EXPECT_GE(sample(text, "zarn_process_uptime_seconds"), 0);
  metrics.scrape();
  EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace zarn::metrics
