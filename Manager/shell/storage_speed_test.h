#pragma once
// The storage speed test: generated messages from made-up originators go at full speed through
// the collector's message buffer and message-file writer into "<location>/_speed_test_", and
// the writer's count of stored messages gives the rate. The folder is deleted when the test
// ends; nothing of the real storage is touched. Headless; the console's speed-test dialog owns
// one StorageSpeedTestRun per test.
//
// Threads of one run: the worker (Execute: creates and deletes the folder, starts, stops and
// joins the producers and the buffer), two producers (push until the stop flag is set) and the
// buffer's consumer (writes through the writer). The owner's thread starts and stops the run and
// reads its counters; the results (error, deleted) are read only after Join.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

class IFormatter;

namespace console {

// The name of the test's folder under the chosen location.
inline constexpr char kSpeedTestFolderName[] = "_speed_test_";

// The bounds of the test's parameters (the dialog's items enforce them).
inline constexpr int kSpeedTestMinOriginators = 1;
inline constexpr int kSpeedTestMaxOriginators = 100000;
inline constexpr int kSpeedTestMinLength = 50;
inline constexpr int kSpeedTestMaxLength = 10000;

// "<location>/_speed_test_" with the part of the location that exists resolved to its form on
// disk; the error of that resolution. The test folder itself is never followed as a link.
boost::system::result<std::filesystem::path> SpeedTestFolder(const std::filesystem::path& location);

// The shortest and longest message text for an average length (at least 1): half of it, and
// one and a half of it.
struct SpeedTestLengths {
  std::size_t shortest = 1;
  std::size_t longest = 1;
};
SpeedTestLengths SpeedTestTextLengths(int average_length);

// The sender address of the i-th originator (from 0): "10.0.0.1" to "10.0.0.254", then again.
std::string SpeedTestAddress(std::uint64_t i);

// The severity for x from 1 to 255: the smallest s with x <= 2^(s+1) - 1, so severity s comes
// with the probability 2^s / 255.
std::uint8_t SpeedTestSeverity(std::uint32_t x);

// The progress line: elapsed seconds, the rate since the last line, the average rate, the
// written total and the bytes handed to the writer, numbers formatted by `formatter`. Rates are
// 0 for a period that is not positive; all rounded to the nearest integer, ties to even.
std::string SpeedTestProgressLine(const IFormatter& formatter, double elapsed_s,
                                  double interval_s, std::uint64_t total,
                                  std::uint64_t last_total, std::uint64_t bytes);

class StorageSpeedTestRun {
 public:
  // Called once on the worker thread when the test has ended (the owner then calls Join).
  using Done = std::function<void()>;

  StorageSpeedTestRun(std::filesystem::path folder, int originators, int average_length,
                      Done done);
  // Stops and joins the thread when the owner has not.
  ~StorageSpeedTestRun();
  StorageSpeedTestRun(const StorageSpeedTestRun&) = delete;
  StorageSpeedTestRun& operator=(const StorageSpeedTestRun&) = delete;

  // Starts the worker thread; the error when it cannot be created (nothing runs then).
  boost::system::error_code Start();
  // Asks the test to end: the producers stop, the queue drains, the folder goes. Any thread.
  void Stop() { stop_.store(true); }
  // Waits for the worker thread. Not from the worker itself (done callback): that is refused
  // with resource_deadlock_would_occur.
  boost::system::error_code Join();
  bool Joinable() const { return thread_.joinable(); }

  bool IsDone() const { return done_flag_.load(); }
  const std::filesystem::path& Folder() const { return folder_; }
  int Originators() const { return originators_; }
  int AverageLength() const { return average_length_; }
  // The sum of the text lengths of all messages handed to the writer, failed writes included.
  std::uint64_t Bytes() const { return bytes_.load(); }
  // Messages the writer has stored in this test. Any thread.
  std::uint64_t Total() const;

  // After Join: the run's error text (empty when it ran through), and whether the folder was
  // deleted at its end (else the deletion's error text).
  const std::string& Error() const { return error_; }
  bool Deleted() const { return deleted_; }
  const std::string& DeleteError() const { return delete_error_; }

 private:
  struct Test;

  void Execute();
  void RunTest();

  const std::filesystem::path folder_;
  const int originators_;
  const int average_length_;
  const Done done_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_flag_{false};
  std::atomic<std::uint64_t> bytes_{0};
  std::unique_ptr<Test> test_;  // the writer; lives as long as the run, read by Total()
  std::string error_;
  bool foreign_folder_ = false;  // the folder is another account's: the run never deletes it
  bool deleted_ = false;
  std::string delete_error_;
  std::thread thread_;
};

}  // namespace console
