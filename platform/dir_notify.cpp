/*
 * Wraps inotify, an eventfd and poll so that one thread can wait for folder changes and for a
 * wake-up together. A caller passes the descriptors of DirNotify and WakeEvent to WaitReadable,
 * which returns an index into that list. It then drains the source at that index, with Read or
 * Reset; until that is done the descriptor stays readable and the next wait returns at once. Both
 * descriptors are non-blocking, so draining an empty one does not hang.
 */
#include "platform/dir_notify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

using boost::system::error_code;
using boost::system::system_category;

error_code LastError() { return {errno, system_category()}; }

constexpr std::uint32_t kChangeMask =
    IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM;
// IN_MOVE_SELF: a folder moved away keeps its watch on the moved inode, which would report
// changes of a folder we no longer mean; treating it as lost re-arms on the path.
constexpr std::uint32_t kWatchMask = kChangeMask | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

void AddOnce(std::vector<int>& list, int wd) {
  if (std::find(list.begin(), list.end(), wd) == list.end()) list.push_back(wd);
}

}  // namespace

boost::system::result<WakeEvent> WakeEvent::Create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return LastError();
  return WakeEvent(UniqueFd(fd));
}

void WakeEvent::Signal() noexcept {
  const std::uint64_t one = 1;
  // A full counter (never in practice) is still signalled, so a failed write loses nothing.
  (void)!::write(fd_.Get(), &one, sizeof one);
}

// One read sets the counter back to zero however many signals came before: three calls of Signal
// leave 3, and a single Reset clears them.
void WakeEvent::Reset() noexcept {
  std::uint64_t value = 0;
  (void)!::read(fd_.Get(), &value, sizeof value);
}

boost::system::result<DirNotify> DirNotify::Create() {
  int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return LastError();
  return DirNotify(UniqueFd(fd));
}

// inotify keeps one watch per folder inode, so adding a folder again, here or through
// AddNameWatch, returns the same number and replaces its mask.
boost::system::result<int> DirNotify::AddWatch(const std::filesystem::path& folder) {
  int wd = ::inotify_add_watch(fd_.Get(), folder.c_str(), kWatchMask);
  if (wd < 0) return LastError();
  return wd;
}

boost::system::result<int> DirNotify::AddNameWatch(const std::filesystem::path& folder) {
  constexpr std::uint32_t kNameMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
  int wd = ::inotify_add_watch(fd_.Get(), folder.c_str(), kNameMask);
  if (wd < 0) return LastError();
  return wd;
}

// The kernel answers a removal with IN_IGNORED, so a later Read may list this number in `lost`.
void DirNotify::RemoveWatch(int watch) noexcept { ::inotify_rm_watch(fd_.Get(), watch); }

boost::system::result<DirEvents> DirNotify::Read() {
  DirEvents events;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd_.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return events;
      return LastError();
    }
    if (n == 0) return events;
    for (ssize_t pos = 0; pos + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + pos, sizeof ev);
      // `len` counts the name with its padding: a 16-byte header with len 16 moves `pos` by 32.
      pos += sizeof(inotify_event) + ev.len;
      // Tested first because an overflow event belongs to no watch; its wd is -1.
      if (ev.mask & IN_Q_OVERFLOW) {
        events.overflow = true;
      } else if (ev.mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) {
        AddOnce(events.lost, ev.wd);
      } else if (ev.mask & kChangeMask) {
        AddOnce(events.changed, ev.wd);
      }
    }
  }
}

boost::system::result<int> WaitReadable(const std::vector<int>& fds,
                                        std::chrono::milliseconds timeout) {
  std::vector<pollfd> pfds;
  pfds.reserve(fds.size());
  for (int fd : fds) pfds.push_back({fd, POLLIN, 0});
  // poll takes an int: -5 becomes -1 (no limit), and 3,000,000,000 is cut to 2,147,483,647.
  const int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(
                                                timeout.count(), 0x7FFFFFFF));
  for (;;) {
    int n = ::poll(pfds.data(), pfds.size(), ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return -1;
    for (std::size_t i = 0; i < pfds.size(); ++i) {
      // Errors and hang-ups count as readable, so the caller's own read finds out what happened.
      if (pfds[i].revents & (POLLIN | POLLERR | POLLHUP)) return static_cast<int>(i);
    }
    // A closed descriptor makes poll return immediately each time, so without this exit the loop
    // would spin.
    if (std::any_of(pfds.begin(), pfds.end(), [](const pollfd& p) { return p.revents & POLLNVAL; }))
      return error_code(EBADF, system_category());
  }
}

}  // namespace platform
