/*
 * Turns folder changes into handler calls on one background thread, combining inotify watches with
 * periodic comparison of folder stamps. Arm copies the watch list into a Runner and arms the
 * folders; Start gives the Runner its interval and moves it into the thread. There a loop waits on
 * the stop event and the notifier, or only polls when the stop event could not be created. A
 * native watch that is lost is armed again or moved to the polled list, and then its handler is
 * called. The destructor wakes whichever loop is running and joins the thread.
 */
#include "core/directory_watcher.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/text.h"
#include "platform/dir_notify.h"

// Invariants: (1) after Start the watch list, the native and the polled lists belong to the
// watcher thread alone; only the stop event and the stop token are shared with the owner;
// (2) a watch is either native (one inotify watch number) or polled, never both, and a polled
// watch never becomes native again; (3) the number of native watches never exceeds
// kMaxNativeWatches.

namespace core {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string PathText(const fs::path& p) { return AnsiToUtf8(p.native()); }

// `with_message` is a run-time format string with one placeholder for the exception's text.
// `without` is logged when `e` is null or its message is empty, so callers that pass null may
// leave the format empty.
void LogException(std::string_view with_message, std::string_view without,
                  const std::exception* e) {
  std::string text = e ? ExceptionMessage(*e) : std::string();
  if (text.empty()) {
    spdlog::error("{}", without);
  } else {
    spdlog::error(fmt::runtime(with_message), text);
  }
}

// Nanoseconds since 1970: the file clock's own epoch lies in the future, so its raw count of
// present times is negative.
std::uint64_t FileTimeValue(fs::file_time_type t) {
  auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::file_clock::to_sys(t).time_since_epoch())
                   .count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

// Looks at direct entries only. A missing folder gives time 0 and count 0, so its later creation
// shows as a changed stamp. An entry whose time cannot be read is still counted.
DirectoryStamp GetDirectoryStamp(const fs::path& folder) {
  DirectoryStamp stamp;
  std::error_code ec;
  auto own = fs::last_write_time(folder, ec);
  if (!ec) stamp.time = FileTimeValue(own);
  try {
    fs::directory_iterator it(folder, ec);
    if (ec) return stamp;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      ++stamp.count;
      std::error_code time_ec;
      auto t = it->last_write_time(time_ec);
      if (!time_ec) stamp.time = std::max(stamp.time, FileTimeValue(t));
    }
  } catch (const std::exception& e) {
    spdlog::error("[Main] Directory stamp error ({}): {}", PathText(folder), ExceptionMessage(e));
  } catch (...) {
    spdlog::error("[Main] Directory stamp error ({}).", PathText(folder));
  }
  return stamp;
}

// 999 gives the default 5000, 1000 stays 1000 and 7200000 is cut to 3600000.
unsigned DirectoryWatcher::NormalizeInterval(unsigned ms) noexcept {
  if (ms < 1000) return kDefaultPollMs;
  return std::min(ms, kMaxPollMs);
}

// The watcher thread's side: owns the lists after Start. Setup arms the watches (the owner's
// thread, at Arm); Begin takes the interval and logs what Setup could not arm (at Start).
class DirectoryWatcher::Runner {
 public:
  Runner(std::vector<Watch> watches, platform::WakeEvent* stop_event)
      : watches_(std::move(watches)), stop_event_(stop_event) {}

  void Setup() {
    // The event loop can be told to stop only through this event, so without it no native watch is
    // armed and every folder is polled.
    if (!stop_event_) {
      for (std::size_t i = 0; i < watches_.size(); ++i) AddPolled(i);
      return;
    }
    auto notify = platform::DirNotify::Create();
    for (std::size_t i = 0; i < watches_.size(); ++i) {
      // Of 70 folders that can all be armed, the first 63 become native and the last 7 are polled.
      // A folder that fails to arm takes no place in this count.
      if (notify && native_.size() == kMaxNativeWatches) {
        ++extras_;
        AddPolled(i);
        continue;
      }
      auto wd = notify ? notify->AddWatch(watches_[i].folder)
                       : boost::system::result<int>(notify.error());
      if (wd) {
        native_.push_back({i, *wd});
      } else {
        // Kept for Begin, because the message names the interval, which is not known before Start.
        unarmed_.push_back({i, wd.error().value()});
        AddPolled(i);
      }
    }
    // Whenever native_ has an entry, notify_ holds a value; the later uses of notify_ rest on
    // this.
    if (notify) notify_.emplace(std::move(*notify));
  }

  void Begin(unsigned interval_ms) {
    interval_ms_ = interval_ms;
    seconds_ = interval_ms / 1000;
    for (const Unarmed& u : unarmed_) {
      spdlog::error("[Main] Failed to monitor file changes ({}). Error {}. Polling every {} s "
                    "until restart.",
                    PathText(watches_[u.watch].folder), u.error, seconds_);
    }
    unarmed_.clear();
    if (extras_ > 0) {
      spdlog::warn("[Main] Directory watcher supports at most {} native watches; extras are "
                   "polled every {} s until restart.",
                   kMaxNativeWatches, seconds_);
    }
  }

  void Run(std::stop_token stop) {
    if (stop_event_) {
      RunWithEvent();
    } else {
      RunPollingOnly(stop);
    }
    // Without a stop event native_ is empty, so the unset notify_ is not touched here.
    for (const Native& n : native_) notify_->RemoveWatch(n.wd);
  }

 private:
  struct Native {
    // An index into watches_, whose entries are not added to or removed after construction.
    std::size_t watch;
    int wd;
  };
  struct Polled {
    std::size_t watch;
    DirectoryStamp stamp;
  };
  struct Unarmed {
    std::size_t watch;
    int error;
  };

  void AddPolled(std::size_t i) { polled_.push_back({i, GetDirectoryStamp(watches_[i].folder)}); }

  void RunWithEvent() {
    for (;;) {
      try {
        // Built anew on each pass, since the last native watch may have moved to polling. Index 0
        // is the stop event and index 1 the notifier; a negative result means the timeout passed.
        std::vector<int> fds{stop_event_->Fd()};
        if (!native_.empty()) fds.push_back(notify_->Fd());
        // With no polled folder there is nothing to wake up for on a timer.
        const auto timeout =
            polled_.empty() ? std::chrono::milliseconds(-1) : std::chrono::milliseconds(interval_ms_);
        auto signalled = platform::WaitReadable(fds, timeout);
        if (!signalled) {
          WaitFailed(signalled.error());
        } else if (*signalled == 0) {
          stop_event_->Reset();
          return;
        } else if (*signalled < 0) {
          PollOnce();
        } else {
          auto events = notify_->Read();
          if (!events) {
            WaitFailed(events.error());
          } else {
            Dispatch(*events);
          }
        }
      } catch (const std::exception& e) {
        LogException("[Main] Directory watcher error: {}", "[Main] Directory watcher error.", &e);
      } catch (...) {
        LogException("", "[Main] Directory watcher error.", nullptr);
      }
    }
  }

  // Polls once before the first pause, so a change made between Arm and Start is found without
  // waiting a whole interval.
  void RunPollingOnly(std::stop_token stop) {
    while (!stop.stop_requested()) {
      try {
        PollOnce();
      } catch (const std::exception& e) {
        LogException("[Main] Directory watcher error: {}", "[Main] Directory watcher error.", &e);
      } catch (...) {
        LogException("", "[Main] Directory watcher error.", nullptr);
      }
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms_);
      while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // Slices of at most 100 ms let the thread notice a stop request soon, even when the
        // interval is an hour.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(100ms, until - now));
      }
    }
  }

  void PollOnce() {
    for (Polled& p : polled_) {
      DirectoryStamp now = GetDirectoryStamp(watches_[p.watch].folder);
      if (now != p.stamp) {
        // Stored before the handler runs, so that a change made meanwhile is compared with this
        // older stamp at the next poll instead of being absorbed. A handler that throws is not
        // called again for the same stamp.
        p.stamp = now;
        CallHandler(p.watch);
      }
    }
  }

  std::optional<std::size_t> FindNative(int wd) const {
    for (std::size_t i = 0; i < native_.size(); ++i) {
      if (native_[i].wd == wd) return i;
    }
    return std::nullopt;
  }

  void Dispatch(const platform::DirEvents& events) {
    if (events.overflow) {
      // Lost events may belong to any folder: every native folder may have changed.
      for (std::size_t i = 0; i < native_.size(); ++i) CallHandler(native_[i].watch);
    } else {
      for (int wd : events.changed) {
        if (auto i = FindNative(wd)) CallHandler(native_[*i].watch);
      }
    }
    // Handled after the changes. A folder in both lists has its handler called twice, the second
    // time with the new watch or polling already in place.
    for (int wd : events.lost) {
      auto i = FindNative(wd);
      if (!i) continue;  // the old number of a watch already replaced or moved to polling
      const std::size_t watch = native_[*i].watch;
      spdlog::error("[Main] FindNextChangeNotification failed ({}). Error {}. Re-arming.",
                    PathText(watches_[watch].folder), ENOENT);
      RearmThenCall(*i);
    }
  }

  // Gives entry `i` a fresh watch number for the same folder. On failure the number becomes -1,
  // which tells MoveToPolling that the old watch is already removed; the caller must then take the
  // entry out of native_.
  bool Replace(std::size_t i) {
    Native& n = native_[i];
    notify_->RemoveWatch(n.wd);
    auto wd = notify_->AddWatch(watches_[n.watch].folder);
    if (!wd) {
      spdlog::error("[Main] Failed to re-arm directory watch ({}). Error {}.",
                    PathText(watches_[n.watch].folder), wd.error().value());
      n.wd = -1;
      return false;
    }
    n.wd = *wd;
    return true;
  }

  // Armed again (or polled from now on) before the handler reads the folder: a change between
  // the loss and the new watch is seen by the read, one after it by the new watch.
  void RearmThenCall(std::size_t i) {
    // Read first, because MoveToPolling erases entry `i` and the handler call still needs the
    // folder's index.
    const std::size_t watch = native_[i].watch;
    if (!Replace(i)) MoveToPolling(i);
    CallHandler(watch);
  }

  void MoveToPolling(std::size_t i) {
    // A copy, since after the erase a reference would no longer name this entry.
    const Native n = native_[i];
    if (n.wd >= 0) notify_->RemoveWatch(n.wd);
    native_.erase(native_.begin() + static_cast<std::ptrdiff_t>(i));
    spdlog::error("[Main] Directory watch lost ({}). Polling every {} s until restart.",
                  PathText(watches_[n.watch].folder), seconds_);
    AddPolled(n.watch);
  }

  // Treats every native folder as lost: each is armed again or polled, and its handler is called.
  // The loop runs from the back because MoveToPolling erases the entry at `i`, which leaves the
  // lower indexes valid.
  void WaitFailed(const boost::system::error_code& ec) {
    spdlog::error("[Main] Directory watcher wait failed. Error {}.", ec.value());
    // What the failed wait left unread may belong to any folder.
    for (std::size_t i = native_.size(); i-- > 0;) RearmThenCall(i);
    if (native_.empty() && polled_.empty()) {
      spdlog::error("[Main] Directory watcher has no active watches; waiting for stop.");
    }
    // A wait that keeps failing must not spin; the stop event still ends this pause.
    (void)platform::WaitReadable({stop_event_->Fd()}, 1000ms);
  }

  // No exception from a handler leaves this method, so one failing folder does not keep the others
  // of the same poll or batch of events from being served.
  void CallHandler(std::size_t i) {
    const Watch& w = watches_[i];
    const std::string folder = PathText(w.folder);
    try {
      if (!w.handler) {
        spdlog::error("[Main] Directory change handler error ({}).", folder);
        return;
      }
      w.handler();
    } catch (const std::exception& e) {
      std::string text = ExceptionMessage(e);
      if (text.empty()) {
        spdlog::error("[Main] Directory change handler error ({}).", folder);
      } else {
        spdlog::error("[Main] Directory change handler error ({}): {}", folder, text);
      }
    } catch (...) {
      spdlog::error("[Main] Directory change handler error ({}).", folder);
    }
  }

  std::vector<Watch> watches_;
  // Borrowed from the DirectoryWatcher, whose destructor joins the thread before the event is
  // destroyed; null selects the polling loop.
  platform::WakeEvent* stop_event_;
  unsigned interval_ms_ = kDefaultPollMs;
  unsigned seconds_ = kDefaultPollMs / 1000;
  std::optional<platform::DirNotify> notify_;
  std::vector<Native> native_;
  std::vector<Polled> polled_;
  std::vector<Unarmed> unarmed_;  // logged by Begin
  std::size_t extras_ = 0;
};

// Defined here because the unique_ptr member needs the complete WakeEvent type, which the header
// only declares.
DirectoryWatcher::DirectoryWatcher() = default;

DirectoryWatcher::~DirectoryWatcher() {
  // The event ends RunWithEvent, which does not look at the stop token; request_stop below ends
  // RunPollingOnly, which has no event.
  if (stop_event_) stop_event_->Signal();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void DirectoryWatcher::AddWatch(fs::path folder, Handler handler) {
  watches_.push_back({std::move(folder), std::move(handler)});
}

void DirectoryWatcher::Arm() {
  // Start leaves runner_ empty, so the thread must be checked too, or an Arm after Start would
  // build a second runner.
  if (runner_ || thread_.joinable()) return;
  if (auto event = platform::WakeEvent::Create()) {
    stop_event_ = std::make_unique<platform::WakeEvent>(std::move(*event));
  } else {
    stop_event_error_ = event.error().value();
  }
  // The runner gets its own copy of the list, so a folder added after this point would not reach
  // it.
  runner_ = std::make_shared<Runner>(watches_, stop_event_.get());
  runner_->Setup();
}

void DirectoryWatcher::Start(unsigned poll_interval_ms) {
  if (thread_.joinable()) return;
  Arm();
  const unsigned interval = NormalizeInterval(poll_interval_ms);
  if (!stop_event_) {
    spdlog::error("[Main] Failed to create directory watcher event. Error {}. Polling every {} s "
                  "until restart.",
                  stop_event_error_, interval / 1000);
  }
  // Must come before the thread exists: from then on the runner's fields are used there without a
  // lock.
  runner_->Begin(interval);
  thread_ = std::jthread(
      [runner = std::move(runner_)](std::stop_token stop) { runner->Run(stop); });
}

}  // namespace core
