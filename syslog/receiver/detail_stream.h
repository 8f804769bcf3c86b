#pragma once
// Asio types shared by the stream listener and its session kinds; for this folder's .cpp files
// only, so that Asio stays out of the headers other folders include.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace syslog {

// A client socket fresh from accept, on a strand of its own, with the client's endpoint.
struct AcceptedSocket {
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::endpoint peer;
};

// The TCP socket under a session's stream (a TLS stream's lowest layer).
using SessionSocket = boost::asio::ip::tcp::socket::lowest_layer_type;

// When a draining session (StreamSession::Drain) stops waiting for its client: at the limit, or
// once the client has sent nothing for the quiet time. Time spent paused for the flow gate is
// the session's own, so the owner reports it as activity. Then come the last reads: what the
// socket still holds, at most what it held when the wait ended (the client's system has
// acknowledged that; TakeAtLeast) or kDrainLastBytes if more, and only while the flow gate
// lets them through, until the limit plus kDrainGrace; the messages read by then are
// delivered whatever the gate says, and whatever the client sent beyond is left unread. On the
// session's strand.
class DrainClock {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes a draining session reads after its wait is over.
  static constexpr std::size_t kDrainLastBytes = 256 * 1024;
  // How long after the limit the last reads may wait for the flow gate.
  static constexpr std::chrono::milliseconds kDrainGrace{500};

  void Start(std::chrono::milliseconds limit, std::chrono::milliseconds quiet) {
    const Clock::time_point now = Clock::now();
    deadline_ = now + limit;
    last_activity_ = now;
    quiet_ = quiet;
    last_reads_left_ = kDrainLastBytes;
  }
  void Activity() { last_activity_ = Clock::now(); }
  // The last reads may take `held` bytes: what the socket held when the wait ended.
  void TakeAtLeast(std::size_t held) { last_reads_left_ = std::max(last_reads_left_, held); }
  // When to look again; nullopt: the wait is over.
  std::optional<Clock::time_point> Next() const {
    const Clock::time_point now = Clock::now();
    const Clock::time_point quiet_end = last_activity_ + quiet_;
    if (now >= deadline_ || now >= quiet_end) return std::nullopt;
    return std::min(deadline_, quiet_end);
  }
  // Whether the last reads are out of time: what was read is delivered now, gate or not.
  bool LastReadsDue() const { return Clock::now() >= deadline_ + kDrainGrace; }
  // The room the next of the last reads may fill (0: the byte bound is reached).
  std::size_t LastReadRoom(std::size_t room) const { return std::min(room, last_reads_left_); }
  void CountLastRead(std::size_t bytes) { last_reads_left_ -= std::min(bytes, last_reads_left_); }

 private:
  Clock::time_point deadline_{};
  Clock::time_point last_activity_{};
  std::chrono::milliseconds quiet_{0};
  std::size_t last_reads_left_ = 0;
};

// Cancels the socket's pending operations (they complete with operation_aborted); a failure
// is logged as the client `session_name`'s. A socket closed already has nothing to cancel (a
// stop may ask for it after the session has closed). On the session's strand.
void CancelSessionSocket(SessionSocket& socket, std::string_view session_name);

// Readies a session's socket for its last reads before it closes (StreamSession::DiscardRest)
// and returns how many bytes they may take: `slack` more than the socket holds now. Our
// receiving side and then our sending side are shut first: once both are, the system answers
// further bytes with a reset instead of acknowledging them, and our end of the stream
// acknowledges every byte it took before, so the last reads see exactly what the client's
// system took as delivered. A client that has not ended its side is sent a reset
// when the socket closes: it learns at once that what it sends is no longer taken, instead of
// waiting on a window that never opens. 0 when the socket is closed or fails.
std::size_t PrepareLastReads(SessionSocket& socket, std::size_t slack);

// Shuts the socket down both ways and closes it. Errors are ignored: the session is over and
// the peer may already be gone.
void CloseSessionSocket(SessionSocket& socket);

}  // namespace syslog
