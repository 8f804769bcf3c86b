#pragma once
// core::TestJobs: the test jobs of the management API (a test e-mail, a test HTTP request). Each
// job runs on a detached thread of its own, never on a web server I/O thread; its JSON result
// is kept under a random id for 120 s after it is stored, and polls read it without consuming it.
// Rules: (1) one mutex guards the job table and the running count; a job runs without it;
// (2) the state is shared with every job thread, so a job that outlives the registry finishes
// against it and is freed with the last thread; (3) a job purged while running (it ran longer
// than 120 s) drops its late result; (4) at most kMaxRunning jobs run at once; (5) the
// destructor waits for running jobs, at most the wait limit (by default the named wait
// WaitId::TestJobShutdown of core/waits.h, 20 s in production).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include "core/waits.h"

namespace core {

class TestJobs {
 public:
  using Clock = std::chrono::steady_clock;
  // What a job runs: any callable returning its result object.
  using JobFn = std::function<boost::json::value()>;
  // The time source for expiry; tests replace it.
  using NowFn = std::function<Clock::time_point()>;

  static constexpr std::chrono::seconds kKeepTime{120};
  static constexpr std::int64_t kMaxRunning = 8;

  struct Job {
    int done = 0;               // 1 once the result is stored
    boost::json::value result;  // null while running
    Clock::time_point expires;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable ended;  // notified whenever a job thread ends
    std::map<std::string, Job> jobs;
    std::int64_t running = 0;
    NowFn now;
  };

  explicit TestJobs(NowFn now = {},
                    std::chrono::milliseconds shutdown_wait = Wait(WaitId::TestJobShutdown));
  // Waits for running jobs up to the wait limit (real time), then lets them finish on their own.
  ~TestJobs();
  TestJobs(const TestJobs&) = delete;
  TestJobs& operator=(const TestJobs&) = delete;

  // Starts `job` on a thread of its own and returns its id (a random UUID, lower case). The
  // generic error 16 (device or resource busy) when kMaxRunning jobs run already: nothing
  // starts then. A thread that cannot be started throws std::system_error.
  boost::system::result<std::string> Start(JobFn job);
  // The job's result object, {"status":"pending"} while it runs, or the "not found or
  // expired" object. Never fails.
  boost::json::value GetResult(const std::string& id);
  // Jobs running now (for tests and status).
  std::int64_t Running();
  // Waits until no job runs, at most the wait limit given at construction; true when none runs.
  bool WaitIdle();
  // The wait limit given at construction.
  std::chrono::milliseconds ShutdownWait() const { return shutdown_wait_; }

  // The result objects of the table of results.
  static boost::json::value PendingResult();
  static boost::json::value NotFoundResult();
  static boost::json::value ErrorResult(const std::string& message);

 private:
  // Removes every job whose expiry has come, running or done. The mutex must be held.
  static void PurgeExpired(State& state);
  static void RunJob(const std::shared_ptr<State>& state, const std::string& id, const JobFn& job);

  std::shared_ptr<State> state_;
  std::chrono::milliseconds shutdown_wait_;
};

}  // namespace core
