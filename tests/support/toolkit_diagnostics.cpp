#include "tests/support/toolkit_diagnostics.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace brd_test {
namespace {

// GLib's log handler interface (gmessages.h), found at run time: GLib comes with GTK, which wx
// loads, and the build needs no GLib headers for three stable calls.
using GLogFunc = void (*)(const char* domain, int level, const char* message, void* data);
using SetDefaultHandler = GLogFunc (*)(GLogFunc handler, void* data);
using GetPrgname = const char* (*)();
constexpr int kGLogLevelCritical = 1 << 3;  // G_LOG_LEVEL_CRITICAL

// A line that no program prints: written to the pipe to learn that everything written before it
// has been read. The reader answers it and does not pass it on.
constexpr std::string_view kDrainMark = "\x1d"
                                        "brd-toolkit-drain ";
// pixman's report is a banner line, then the function and the fault on the next line.
constexpr std::string_view kPixmanBanner = "*** BUG ***";

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

class Watch {
 public:
  // Never destroyed: the reader may still run while the process exits.
  static Watch& Get() {
    static Watch* const watch = new Watch;
    return *watch;
  }

  void Install() {
    std::lock_guard lock(mutex_);
    if (installed_) return;
    installed_ = true;
    if (auto set = reinterpret_cast<SetDefaultHandler>(
            ::dlsym(RTLD_DEFAULT, "g_log_set_default_handler"))) {
      previous_handler_ = set(&Watch::OnGLibLog, nullptr);
    } else {
      std::fprintf(stderr, "toolkit diagnostics: GLib is not loaded; its criticals are found "
                           "only as printed lines\n");
    }
    std::fflush(stderr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    real_stderr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // fd 2 itself is inherited: child processes write into the pipe too.
    if (real_stderr_ < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    pipe_write_ = fds[1];
    reader_running_ = true;
    std::thread([this, read_end = fds[0]] { ReadLoop(read_end); }).detach();
  }

  // The faults recorded so far, after everything written before the call has been read.
  std::vector<std::string> Take() {
    Drain();
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  std::vector<std::string> TakeSizing() {
    Drain();
    std::lock_guard lock(mutex_);
    return std::exchange(sizing_, {});
  }

  // Back to the real stream for what the process prints from now on.
  void Uninstall() {
    std::fflush(stderr);
    std::lock_guard lock(mutex_);
    if (real_stderr_ >= 0) ::dup2(real_stderr_, STDERR_FILENO);
    if (pipe_write_ >= 0) ::close(pipe_write_);
    pipe_write_ = -1;
  }

  void AddOutside(std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    outside_.insert(outside_.end(), lines.begin(), lines.end());
  }
  std::vector<std::string> TakeOutside() {
    std::lock_guard lock(mutex_);
    return std::exchange(outside_, {});
  }

 private:
  Watch() = default;

  static void OnGLibLog(const char* domain, int level, const char* message, void* data) {
    Watch& watch = Get();
    if ((level & kGLogLevelCritical) == 0) {
      if (watch.previous_handler_ != nullptr)
        watch.previous_handler_(domain, level, message, data);
      return;
    }
    const std::string kind =
        domain != nullptr && *domain != '\0' ? std::string(domain) + "-CRITICAL" : "CRITICAL";
    const std::string text = message != nullptr ? message : "";
    // Printed as GLib prints it, but past the pipe: the reader would count it a second time.
    auto get_prgname = reinterpret_cast<GetPrgname>(::dlsym(RTLD_DEFAULT, "g_get_prgname"));
    const char* program = get_prgname != nullptr ? get_prgname() : nullptr;
    const std::string printed = "\n(" + std::string(program != nullptr ? program : "?") + ":" +
                                std::to_string(::getpid()) + "): " + kind + " **: " + text + "\n";
    const int out = watch.real_stderr_ >= 0 ? watch.real_stderr_ : STDERR_FILENO;
    WriteAll(out, printed.data(), printed.size());
    watch.Record(kind + " " + text);
  }

  void Record(std::string line) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(line));
  }

  void Drain() {
    std::fflush(stderr);
    std::unique_lock lock(mutex_);
    if (pipe_write_ < 0 || !reader_running_) return;
    const std::uint64_t mark = ++marks_sent_;
    const int pipe = pipe_write_;
    // Written unlocked: with the pipe full the write waits for the reader, which takes the lock.
    lock.unlock();
    const std::string line = std::string(kDrainMark) + std::to_string(mark) + "\n";
    WriteAll(pipe, line.data(), line.size());
    lock.lock();
    drained_.wait_for(lock, std::chrono::seconds(10), [&] { return marks_seen_ >= mark; });
  }

  void ReadLoop(int fd) {
    std::string pending;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
           start = end + 1) {
        const std::string_view line(pending.data() + start, end - start);
        if (line.starts_with(kDrainMark)) {
          const std::uint64_t mark = std::strtoull(line.data() + kDrainMark.size(), nullptr, 10);
          std::lock_guard lock(mutex_);
          marks_seen_ = std::max(marks_seen_, mark);
          drained_.notify_all();
          continue;
        }
        WriteAll(real_stderr_, line.data(), line.size() + 1);
        Scan(line);
      }
      pending.erase(0, start);
      // A very long line without its end is passed on in pieces.
      if (pending.size() > 65536) {
        WriteAll(real_stderr_, pending.data(), pending.size());
        Scan(pending);
        pending.clear();
      }
    }
    WriteAll(real_stderr_, pending.data(), pending.size());
    std::lock_guard lock(mutex_);
    reader_running_ = false;
    drained_.notify_all();
  }

  // Reader thread only.
  void Scan(std::string_view line) {
    if (after_banner_) {
      after_banner_ = false;
      Record(std::string(kPixmanBanner) + " " + std::string(line));
      return;
    }
    if (line == kPixmanBanner) {
      after_banner_ = true;
      return;
    }
    // GLib's own writer (a child process, or a structured log line of this one).
    if (line.find("-CRITICAL **") != std::string_view::npos) Record(std::string(line));
    // GTK's warnings of a widget sized below the least size it has.
    if (line.find("Gtk-WARNING **") != std::string_view::npos &&
        (line.find("Negative content ") != std::string_view::npos ||
         line.find("smaller than min-size") != std::string_view::npos)) {
      std::lock_guard lock(mutex_);
      sizing_.emplace_back(line);
    }
  }

  std::mutex mutex_;
  std::condition_variable drained_;
  std::vector<std::string> seen_;
  std::vector<std::string> sizing_;
  std::vector<std::string> outside_;
  bool installed_ = false;
  bool reader_running_ = false;
  std::uint64_t marks_sent_ = 0;
  std::uint64_t marks_seen_ = 0;
  int real_stderr_ = -1;
  int pipe_write_ = -1;
  GLogFunc previous_handler_ = nullptr;
  bool after_banner_ = false;
};

// The same line many times is one failure with its count.
std::vector<std::pair<std::string, int>> Counted(const std::vector<std::string>& lines) {
  std::vector<std::pair<std::string, int>> counted;
  for (const std::string& line : lines) {
    auto found = std::find_if(counted.begin(), counted.end(),
                              [&](const auto& c) { return c.first == line; });
    if (found != counted.end())
      ++found->second;
    else
      counted.emplace_back(line, 1);
  }
  return counted;
}

std::string Described(const std::pair<std::string, int>& counted) {
  std::string text = counted.first;
  if (counted.second > 1) text += " (" + std::to_string(counted.second) + " times)";
  return text;
}

class DiagnosticsListener final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    Watch::Get().AddOutside(Watch::Get().Take());
  }
  // Called before the result printer's OnTestEnd (gtest calls OnTestEnd in reverse order), so
  // the failures added here still count for the test and show in its result.
  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& counted : Counted(Watch::Get().Take()))
      ADD_FAILURE() << "the toolkit reported a fault during the test: " << Described(counted);
  }
};

}  // namespace

void WatchToolkitDiagnostics() {
  static bool done = false;
  if (done) return;
  done = true;
  Watch::Get().Install();
  ::testing::UnitTest::GetInstance()->listeners().Append(new DiagnosticsListener);
}

std::vector<std::string> TakeToolkitDiagnostics() { return Watch::Get().Take(); }

std::vector<std::string> TakeToolkitSizingWarnings() { return Watch::Get().TakeSizing(); }

int ToolkitDiagnosticsExitCode(int exit_code) {
  Watch::Get().AddOutside(Watch::Get().Take());
  const std::vector<std::string> outside = Watch::Get().TakeOutside();
  Watch::Get().Uninstall();
  for (const auto& counted : Counted(outside))
    std::fprintf(stderr, "Failure: the toolkit reported a fault outside any test: %s\n",
                 Described(counted).c_str());
  return outside.empty() ? exit_code : 1;
}

}  // namespace brd_test
