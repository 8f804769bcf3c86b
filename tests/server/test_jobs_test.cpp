// The test job registry with a replaced clock: results kept 120 s, late results dropped, the
// running limit, the shutdown wait.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "server/test_jobs.h"

namespace {

namespace json = boost::json;
using core::TestJobs;
using namespace std::chrono_literals;

// A steady clock the test moves by hand.
struct FakeClock {
  // The atomic lets one thread move the time while another reads it, and the shared pointer keeps
  // the count alive for clock functions that outlast this object.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  TestJobs::NowFn Fn() const {
    // The returned function holds a copy of the pointer, not of `this`, so later Advance calls
    // still reach a registry that already has its clock.
    auto p = ms;
    return [p] { return TestJobs::Clock::time_point(std::chrono::milliseconds(p->load())); };
  }
  void Advance(std::chrono::milliseconds d) { *ms += d.count(); }
};

// Polls until the job is no longer pending (real time, generous).
json::value WaitDone(TestJobs& jobs, const std::string& id) {
  // The deadline uses real time, since the fake clock stands still while a job's thread works. On
  // a timeout the pending result is returned and the caller's comparison fails.
  const auto limit = std::chrono::steady_clock::now() + 30s;
  json::value result = jobs.GetResult(id);
  while (result == TestJobs::PendingResult() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(5ms);
    result = jobs.GetResult(id);
  }
  return result;
}

TEST(TestJobsTest, ResultKeptUntilExpiryAndRepeatedPollsEqual) {
  FakeClock clock;
  TestJobs jobs(clock.Fn());
  std::promise<void> go;
  // A shared future can be copied into the job. The job blocks on it until `go` is set, so the
  // pending result is seen without a race.
  auto released = go.get_future().share();
  auto id = jobs.Start([released] {
    released.wait();
    return json::value(json::object{{"kind", "http"}});
  });
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *id;
  EXPECT_EQ(jobs.GetResult(*id), TestJobs::PendingResult());
  // Running longer than its start expiry would purge it; here it ends well inside.
  clock.Advance(100s);
  go.set_value();
  const json::value done = WaitDone(jobs, *id);
  // The job gave just its kind. The status is added behind it, and serialize shows that order
  // because the object keeps insertion order.
  EXPECT_EQ(json::serialize(done), R"({"kind":"http","status":"done"})");
  // Kept 120 s from the moment it was stored, not from the start.
  clock.Advance(119s);
  EXPECT_EQ(jobs.GetResult(*id), done);
  EXPECT_EQ(jobs.GetResult(*id), done);
  // 119 + 2 = 121 s after storing, past the 120 s. The polls at 119 s did not extend the time.
  clock.Advance(2s);
  EXPECT_EQ(jobs.GetResult(*id), TestJobs::NotFoundResult());
}

TEST(TestJobsTest, JobPurgedWhileRunningDropsItsLateResult) {
  FakeClock clock;
  TestJobs jobs(clock.Fn());
  std::promise<void> go;
  auto released = go.get_future().share();
  auto id = jobs.Start([released] {
    released.wait();
    return json::value(json::object{{"kind", "email"}});
  });
  ASSERT_TRUE(id);
  // The job is still blocked at 121 s, so its entry expires by its start time.
  clock.Advance(121s);
  EXPECT_EQ(jobs.GetResult(*id), TestJobs::NotFoundResult());
  go.set_value();
  const auto limit = std::chrono::steady_clock::now() + 30s;
  // The purged job counts as running until its function returns. Waiting for zero means the last
  // poll comes after the late result had its chance to be stored.
  while (jobs.Running() > 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(jobs.Running(), 0);
  EXPECT_EQ(jobs.GetResult(*id), TestJobs::NotFoundResult());
}

TEST(TestJobsTest, JobOutcomesBecomeResultObjects) {
  struct Case {
    const char* what;
    TestJobs::JobFn job;
    // Compared as text, so the order of the keys matters too.
    const char* expected;
  };
  const Case cases[] = {
      {"object keeps its own status",
       [] { return json::value(json::object{{"status", "x"}, {"a", 1}}); },
       R"({"status":"x","a":1})"},
      {"standard exception", []() -> json::value { throw std::runtime_error("boom"); },
       R"({"status":"done","kind":"error","message":"boom"})"},
      {"other exception", []() -> json::value { throw 42; },
       R"({"status":"done","kind":"error","message":"Unknown error"})"},
      {"not an object", [] { return json::value(json::array{1}); },
       R"({"status":"done","kind":"error","message":"Invalid job result"})"},
  };
  TestJobs jobs;
  for (const auto& c : cases) {
    auto id = jobs.Start(c.job);
    ASSERT_TRUE(id) << c.what;
    EXPECT_EQ(json::serialize(WaitDone(jobs, *id)), c.expected) << c.what;
  }
  // An id that was never handed out gets the same answer as an expired one.
  EXPECT_EQ(json::serialize(jobs.GetResult("made-up")),
            R"({"status":"done","kind":"error","message":"Test job not found or expired"})");
}

TEST(TestJobsTest, AtMostEightRunAtOnce) {
  TestJobs jobs;
  // Declared after the registry and so destroyed before it: if an assertion returns early, the
  // broken promise makes the future ready and the blocked jobs can end.
  std::promise<void> go;
  auto released = go.get_future().share();
  auto blocked = [released] {
    released.wait();
    return json::value(json::object{});
  };
  for (int i = 0; i < TestJobs::kMaxRunning; ++i) ASSERT_TRUE(jobs.Start(blocked));
  auto refused = jobs.Start(blocked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), boost::system::errc::make_error_code(
                                 boost::system::errc::device_or_resource_busy));
  EXPECT_EQ(jobs.Running(), TestJobs::kMaxRunning);
  // Frees the jobs before the registry's destructor has to wait for them.
  go.set_value();
}

TEST(TestJobsTest, DestructorWaitsAtMostTheLimitThenTheJobFinishesAlone) {
  std::promise<void> go;
  auto released = go.get_future().share();
  std::atomic<bool> finished{false};
  const auto start = std::chrono::steady_clock::now();
  {
    TestJobs jobs({}, 300ms);
    ASSERT_TRUE(jobs.Start([released, &finished] {
      released.wait();
      // Written through a reference from a thread that outlives the registry, so the flag is
      // declared outside the inner block and the test waits for it below.
      finished = true;
      return json::value(json::object{});
    }));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  // The job is released after this check, so a destructor without a limit would hang here.
  EXPECT_LT(waited, 20s);
  go.set_value();
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!finished && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(finished);
  std::this_thread::sleep_for(50ms);  // let the thread release the shared state
}

TEST(TestJobsTest, DestructorReturnsAsSoonAsJobsEnd) {
  const auto start = std::chrono::steady_clock::now();
  {
    TestJobs jobs;
    // The sleep gives the destructor a running job to wait for when the block ends.
    ASSERT_TRUE(jobs.Start([] {
      std::this_thread::sleep_for(100ms);
      return json::value(json::object{});
    }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
