// The storage speed test's worker. Invariants: (1) only the worker thread creates and deletes
// the test folder and starts, stops and joins the producers and the buffer; (2) a message's
// number n fixes both its time (start + n µs) and its originator (n mod count), so the buffer's
// consumer finds the originator from the time, without a field the collector's messages lack;
// (3) every thread the worker starts is joined before RunTest returns, on errors too.

#include "Manager/shell/storage_speed_test.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/ip/address_v4.hpp>

#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "collector/buffer.h"
#include "collector/buffer_config.h"
#include "collector/raw_message.h"
#include "storage/message.h"
#include "storage/writer.h"

namespace fs = std::filesystem;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace console {

namespace {

constexpr char kPoolChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kPoolCharCount = sizeof(kPoolChars) - 1;
constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
// A writer that fails for good (a full disk) would keep the queue from draining for ever, and
// the dialog could then never close; after this long without one stored message the rest of
// the queue is given up. Longer than the buffer's longest retry pause (64 s).
constexpr auto kDrainStallLimit = 2min;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int32_t CurrentHour() {
  const std::int64_t now = NowMicros();
  std::int64_t hour = now / kMicrosPerHour;
  if (now % kMicrosPerHour < 0) --hour;  // floor: a clock before 1970 still names its hour
  return static_cast<std::int32_t>(hour);
}

// Removes the folder and everything in it; the folder itself is tried again a few times while
// the system calls it not empty or refuses it, as a file that was just closed may linger.
error_code DeleteFolder(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (!fs::exists(status)) return {};
  // A link in the folder's place goes alone: what it points to is not the test's.
  if (!fs::is_directory(status)) {
    fs::remove(folder, ec);
    return ec ? error_code(ec.value(), boost::system::system_category()) : error_code();
  }
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  for (int attempt = 0;; ++attempt) {
    ec.clear();
    if (fs::remove_all(folder, ec) != static_cast<std::uintmax_t>(-1) && !ec) return {};
    const bool again = ec == std::errc::directory_not_empty || ec == std::errc::permission_denied;
    if (!again || attempt >= 9) return error_code(ec.value(), boost::system::system_category());
    std::this_thread::sleep_for(10ms);
  }
}

// Sets the stop flag and joins the producers on every way out of the test.
class ProducerThreads {
 public:
  explicit ProducerThreads(std::atomic<bool>& stop) : stop_(stop) {}
  ~ProducerThreads() {
    if (std::any_of(threads_.begin(), threads_.end(), [](auto& t) { return t.joinable(); }))
      stop_.store(true);
    JoinAll();
  }
  template <class F>
  void Start(F&& body) {
    threads_.emplace_back(std::forward<F>(body));
  }
  void JoinAll() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::atomic<bool>& stop_;
  std::vector<std::thread> threads_;
};

// A "_speed_test_" directory of another account is not a leftover of this test: the console
// may run as root, and emptying such a folder would delete that account's files. Its owner is
// read without following a link; a link in the folder's place is the test's to remove.
std::string ForeignFolderError(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  if (st.st_uid == ::geteuid()) return {};
  return "The folder belongs to another account (user id " + std::to_string(st.st_uid) +
         "); it is left as it is.";
}

}  // namespace

boost::system::result<fs::path> SpeedTestFolder(const fs::path& location) {
  // Only the location is resolved: a link named like the test folder must not lead the test
  // (which deletes its folder) into another folder.
  std::error_code ec;
  fs::path parent = fs::weakly_canonical(location, ec);
  if (ec) return error_code(ec.value(), boost::system::system_category());
  return parent / kSpeedTestFolderName;
}

SpeedTestLengths SpeedTestTextLengths(int average_length) {
  const std::size_t l = static_cast<std::size_t>(std::max(average_length, 0));
  SpeedTestLengths lengths;
  lengths.shortest = std::max<std::size_t>(l / 2, 1);
  lengths.longest = std::max(lengths.shortest, l + l / 2);
  return lengths;
}

std::string SpeedTestAddress(std::uint64_t i) { return "10.0.0." + std::to_string(i % 254 + 1); }

std::uint8_t SpeedTestSeverity(std::uint32_t x) {
  for (std::uint8_t s = 0; s < 7; ++s)
    if (x <= (2u << s) - 1) return s;
  return 7;
}

std::string SpeedTestProgressLine(const IFormatter& formatter, double elapsed_s,
                                  double interval_s, std::uint64_t total,
                                  std::uint64_t last_total, std::uint64_t bytes) {
  // nearbyint rounds in the default mode: to the nearest, ties to even.
  auto round = [](double v) { return static_cast<std::int64_t>(std::nearbyint(v)); };
  const double delta = static_cast<double>(total) - static_cast<double>(last_total);
  const std::int64_t speed = interval_s > 0 ? round(delta / interval_s) : 0;
  const std::int64_t average = elapsed_s > 0 ? round(static_cast<double>(total) / elapsed_s) : 0;
  const std::string rate = " " + LoadResString(31079);
  return "[" + formatter.FormatNumber(round(elapsed_s)) + " " + LoadResString(31068) + "]\t" +
         LoadResString(21526) + "=" + formatter.FormatNumber(speed) + rate + "\t" +
         LoadResString(21527) + "=" + formatter.FormatNumber(average) + rate + "\t" +
         LoadResString(21528) + "=" + formatter.FormatNumber(static_cast<std::int64_t>(total)) +
         "\t" + formatter.FormatSize(bytes);
}

struct StorageSpeedTestRun::Test {
  strg::Writer writer;
};

StorageSpeedTestRun::StorageSpeedTestRun(fs::path folder, int originators, int average_length,
                                         Done done)
    : folder_(std::move(folder)),
      originators_(std::clamp(originators, kSpeedTestMinOriginators, kSpeedTestMaxOriginators)),
      average_length_(std::clamp(average_length, kSpeedTestMinLength, kSpeedTestMaxLength)),
      done_(std::move(done)),
      test_(std::make_unique<Test>()) {}

StorageSpeedTestRun::~StorageSpeedTestRun() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

error_code StorageSpeedTestRun::Start() {
  if (thread_.joinable()) return boost::system::errc::make_error_code(
                              boost::system::errc::operation_in_progress);
  try {
    thread_ = std::thread([this] { Execute(); });
  } catch (const std::system_error& e) {
    return error_code(e.code().value(), boost::system::system_category());
  }
  return {};
}

error_code StorageSpeedTestRun::Join() {
  if (!thread_.joinable()) return {};
  if (thread_.get_id() == std::this_thread::get_id())
    return boost::system::errc::make_error_code(
        boost::system::errc::resource_deadlock_would_occur);
  thread_.join();
  return {};
}

std::uint64_t StorageSpeedTestRun::Total() const {
  const strg::Writer::Status status = test_->writer.GetStatus();
  std::uint64_t total = 0;
  for (std::uint64_t n : status.total) total += n;
  return total;
}

void StorageSpeedTestRun::Execute() {
  try {
    RunTest();
  } catch (const std::exception& e) {
    error_ = e.what();
    if (error_.empty()) error_ = "unknown";
  } catch (...) {
    error_ = "unknown";
  }
  if (!error_.empty() && !folder_.empty() && !foreign_folder_) {
    try {
      if (test_->writer.IsOpen()) test_->writer.Close();
    } catch (...) {
    }
    (void)DeleteFolder(folder_);
  }
  done_flag_.store(true);
  if (done_) done_();
}

void StorageSpeedTestRun::RunTest() {
  if (std::string foreign = ForeignFolderError(folder_); !foreign.empty()) {
    foreign_folder_ = true;
    error_ = std::move(foreign);
    return;
  }
  // A folder left by an interrupted run goes first.
  (void)DeleteFolder(folder_);
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) {
    error_ = ec.message();
    return;
  }
  strg::Writer& writer = test_->writer;
  writer.Open(folder_);  // zeroes the counters; commits every 500 ms

  const std::int64_t start = NowMicros();
  const auto count = static_cast<std::uint64_t>(originators_);
  std::vector<std::string> from_texts;
  std::vector<boost::asio::ip::address> senders;
  from_texts.reserve(count);
  senders.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    from_texts.push_back(SpeedTestAddress(i));
    senders.emplace_back(boost::asio::ip::make_address_v4(from_texts.back()));
  }

  core::Buffer buffer(
      [&](core::RawMessage& m) {
        bytes_.fetch_add(m.text.size());
        const auto n = static_cast<std::uint64_t>(m.time - start);
        strg::Message row;
        row.time = m.time;
        row.text = std::move(m.text);
        row.from = from_texts[n % count];
        row.originator = static_cast<std::int64_t>(n % count) + 1;
        row.severity = static_cast<std::uint8_t>(m.priority & 7);
        row.facility = static_cast<std::uint8_t>(m.priority >> 3);
        if (writer.Write(std::move(row))) return true;
        m.text = std::move(row.text);
        return false;
      },
      [&] {
        writer.RollHour(CurrentHour());
        if (!writer.Commit(true)) writer.CloseFile();
      });
  core::BufferConfig config;
  config.delay_before_retry = 1000;
  config.max_size = 100000;
  config.warn_level = 75;
  config.warn_reset_level = 50;
  buffer.Configure(config);
  if (const error_code started = buffer.Start()) {
    error_ = started.message();
    writer.Close();
    return;
  }

  const SpeedTestLengths lengths = SpeedTestTextLengths(average_length_);
  std::string pool(lengths.longest, ' ');
  for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = kPoolChars[i % kPoolCharCount];
  std::atomic<std::uint64_t> next{0};

  auto produce = [&](std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(lengths.shortest, lengths.longest);
    std::uniform_int_distribution<std::uint32_t> severity(1, 255);
    std::uniform_int_distribution<std::uint32_t> facility(0, 23);
    while (!stop_.load()) {
      const std::uint64_t n = next.fetch_add(1);
      core::RawMessage m;
      m.time = start + static_cast<std::int64_t>(n);
      m.text.assign(pool, 0, length(random));
      m.sender = senders[n % count];
      const std::uint8_t sev = SpeedTestSeverity(severity(random));
      m.priority = static_cast<std::uint8_t>(facility(random) * 8 + sev);
      m.cleaned = true;
      // A full buffer: the producers only give way, so the rate measured is the writer's.
      while (!buffer.Push(std::move(m))) {
        if (stop_.load()) return;
        std::this_thread::yield();
      }
    }
  };
  {
    ProducerThreads producers(stop_);
    const std::uint32_t entropy = std::random_device{}();
    for (std::uint32_t j = 0; j < 2; ++j) {
      const std::uint32_t seed = entropy + j * 2654435769u;
      producers.Start([&produce, seed] { produce(seed); });
    }
    while (!stop_.load()) std::this_thread::sleep_for(50ms);
    producers.JoinAll();
  }

  // Drain: what was queued is written, so the total counts every message generated.
  std::uint64_t stored = buffer.Status().stored;
  auto progress_at = std::chrono::steady_clock::now();
  while (buffer.Queued() != 0) {
    std::this_thread::sleep_for(10ms);
    const std::uint64_t now_stored = buffer.Status().stored;
    const auto now = std::chrono::steady_clock::now();
    if (now_stored != stored) {
      stored = now_stored;
      progress_at = now;
    } else if (now - progress_at > kDrainStallLimit) {
      break;
    }
  }
  buffer.Stop();

  writer.RollHour(CurrentHour());
  if (!writer.Commit(true)) writer.CloseFile();
  if (writer.IsOpen()) writer.Close();

  if (const error_code deleted = DeleteFolder(folder_)) {
    deleted_ = false;
    delete_error_ = deleted.message();
  } else {
    deleted_ = true;
  }
}

}  // namespace console
