// The test job registry: see test_jobs.h for its rules.

#include "server/test_jobs.h"

#include <exception>
#include <random>
#include <thread>
#include <utility>

#include <boost/json.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace core {

namespace json = boost::json;
namespace errc = boost::system::errc;

namespace {

// A version 4 UUID from a generator seeded afresh from the system's random device.
std::string MakeJobId() {
  // Eight words from the device go through seed_seq into the engine's state, because a single
  // 32-bit seed would allow only 2^32 different ids.
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(),
                     device()};
  std::mt19937 engine(seed);
  boost::uuids::basic_random_generator<std::mt19937> uuids(&engine);
  return boost::uuids::to_string(uuids());
}

}  // namespace

TestJobs::TestJobs(NowFn now, std::chrono::milliseconds shutdown_wait)
    : state_(std::make_shared<State>()), shutdown_wait_(shutdown_wait) {
  // An empty std::function throws when it is called, so a missing time source becomes the steady
  // clock here and later calls need no test.
  state_->now = now ? std::move(now) : NowFn([] { return Clock::now(); });
}

TestJobs::~TestJobs() { WaitIdle(); }

bool TestJobs::WaitIdle() {
  std::unique_lock lock(state_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + shutdown_wait_;
  // The wait gives the mutex up while it sleeps, so job threads can still store results. At the
  // deadline it returns what the predicate says then.
  return state_->ended.wait_until(lock, deadline, [this] { return state_->running <= 0; });
}

json::value TestJobs::PendingResult() { return json::object{{"status", "pending"}}; }

json::value TestJobs::NotFoundResult() { return ErrorResult("Test job not found or expired"); }

json::value TestJobs::ErrorResult(const std::string& message) {
  return json::object{{"status", "done"}, {"kind", "error"}, {"message", message}};
}

void TestJobs::PurgeExpired(State& state) {
  const auto now = state.now();
  std::erase_if(state.jobs, [now](const auto& item) { return item.second.expires <= now; });
}

boost::system::result<std::string> TestJobs::Start(JobFn job) {
  std::string id = MakeJobId();
  {
    std::lock_guard lock(state_->mutex);
    PurgeExpired(*state_);
    if (state_->running >= kMaxRunning) return errc::make_error_code(errc::device_or_resource_busy);
    // The entry must exist before the thread starts: RunJob stores a result only under an id it
    // finds, so a quick job would otherwise lose its result.
    state_->jobs.try_emplace(id, Job{0, nullptr, state_->now() + kKeepTime});
    ++state_->running;
  }
  try {
    std::thread([state = state_, id, job = std::move(job)] { RunJob(state, id, job); }).detach();
  } catch (...) {
    // No thread exists to undo the entry and the count, so both are taken back here; otherwise the
    // slot would stay occupied for good.
    std::lock_guard lock(state_->mutex);
    state_->jobs.erase(id);
    --state_->running;
    state_->ended.notify_all();
    throw;
  }
  return id;
}

void TestJobs::RunJob(const std::shared_ptr<State>& state, const std::string& id,
                      const JobFn& job) {
  json::value result;
  // An exception that leaves a thread function ends the whole process, so whatever the job throws
  // becomes an error result.
  try {
    result = job();
  } catch (const std::exception& e) {
    result = ErrorResult(e.what());
  } catch (...) {
    result = ErrorResult("Unknown error");
  }
  if (auto* object = result.if_object()) {
    if (!object->contains("status")) object->emplace("status", "done");
  } else {
    result = ErrorResult("Invalid job result");
  }
  // A failure while storing is swallowed so that the count below is still lowered; otherwise
  // WaitIdle would use up its whole limit.
  try {
    std::lock_guard lock(state->mutex);
    if (auto it = state->jobs.find(id); it != state->jobs.end()) {
      it->second.done = 1;
      it->second.result = std::move(result);
      // The keep time starts again here, so a job that ran for 100 s can still be read for 120 s
      // after its end.
      it->second.expires = state->now() + kKeepTime;
    }
  } catch (...) {
  }
  std::lock_guard lock(state->mutex);
  --state->running;
  state->ended.notify_all();
}

json::value TestJobs::GetResult(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  PurgeExpired(*state_);
  auto it = state_->jobs.find(id);
  if (it == state_->jobs.end()) return NotFoundResult();
  if (it->second.done) return it->second.result;
  return PendingResult();
}

std::int64_t TestJobs::Running() {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

}  // namespace core
