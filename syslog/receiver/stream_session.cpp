#include "syslog/receiver/stream_session.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/error.hpp>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "syslog/receiver/detail_stream.h"
#include "syslog/receiver/log_limiter.h"
#include "syslog/receiver/receiver_config.h"
#include "syslog/receiver/session_memory.h"

namespace syslog {
namespace {

std::string SessionName(std::string_view prefix, const boost::asio::ip::address& peer,
                        std::uint16_t port) {
  std::string name(prefix);
  name += '/';
  if (peer.is_v6()) {
    name += '[' + peer.to_string() + ']';
  } else {
    name += peer.to_string();
  }
  name += ':' + std::to_string(port);
  return name;
}

bool TraceOn() { return spdlog::should_log(spdlog::level::trace); }

}  // namespace

StreamSession::StreamSession(std::string_view prefix, const boost::asio::ip::address& peer,
                             std::uint16_t peer_port, const StreamIntfConfig& entry,
                             Deliver deliver)
    : splitter_{entry.max_msg_len, entry.detect_octet_count, entry.separate_by_cr_lf},
      disconnect_inactive_sec_(entry.disconnect_inactive_sec),
      peer_(peer),
      name_(SessionName(prefix, peer, peer_port)),
      record_(std::make_shared<SessionRecord>()),
      deliver_(std::move(deliver)),
      buffer_size_(splitter_.BufferSize()) {
  record_->info.peer = peer;
  detail::SessionOpened();
}

StreamSession::~StreamSession() {
  buffer_.reset();  // before the count falls: a trim then finds it free
  detail::SessionClosed();
}

char* StreamSession::ReadPlace() {
  if (!buffer_) buffer_ = std::make_unique<char[]>(buffer_size_);  // zero-filled
  return buffer_.get() + pending_;
}

bool StreamSession::MayLog() const { return !limiter_ || limiter_->Allow(peer_); }

bool StreamSession::IsQuietEnd(const boost::system::error_code& ec) const {
  namespace error = boost::asio::error;
  return ec == error::eof || ec == error::operation_aborted || ec == error::connection_reset;
}

void StreamSession::ProcessBuffer(std::string_view& span, bool more_may_come) {
  held_ = false;
  while (!span.empty()) {
    // The rest of a cut message goes first; it is not a message of its own.
    if (overflow_.Pending()) {
      const std::size_t before = span.size();
      splitter_.Drop(span, overflow_);
      if (span.size() == before && overflow_.Pending()) {
        // What may be a frame header at the end of the bytes read: the next read decides; at
        // the end of the stream it is part of what is dropped.
        if (!more_may_come) span = {};
        return;
      }
      continue;
    }
    // Checked per message, not per read: one read may carry thousands of short messages,
    // which would overrun a nearly full queue.
    if (more_may_come && !discarding_ && !refused_ && !last_reads_over_ && Congested()) {
      held_ = true;
      return;
    }
    bool truncated = false;
    std::string_view bad_count;
    const std::string_view message =
        splitter_.Next(span, more_may_come, truncated, overflow_, bad_count);
    if (message.empty()) return;
    if (discarding_ || refused_) {
      ++discarded_;
      continue;
    }
    const ReceiveTime now = NowTicks();
    {
      std::lock_guard lock(record_->mutex);
      record_->info.CountMessage(now.time_since_epoch().count(), message.size());
    }
    if (TraceOn()) {
      spdlog::trace("[Receiver] (Client {}) A message has been received ({} octet(s)).", name_,
                    message.size());
    }
    if (!deliver_(now, peer_, message)) {  // a truncated message is delivered too
      ++discarded_;  // delivery has ended: the client's system took it as delivered
      continue;
    }
    if (!bad_count.empty()) WarnBadCount(bad_count);
    if (truncated) WarnCut(message.size());
  }
}

void StreamSession::WarnBadCount(std::string_view digits) const {
  if (!MayLog()) return;
  spdlog::warn(
      "[Receiver] (Client {}) A message began with the octet count {}, which no frame has (a "
      "count has 1 to {} digits, the first not 0): the message is taken up to the next "
      "delimiter or frame header, and the session goes on.",
      name_, CutForLog(digits, 40), StreamSplitter::kMaxCountDigits);
}

void StreamSession::WarnCut(std::size_t kept) const {
  if (!MayLog()) return;
  if (overflow_.frame_bytes != 0) {
    spdlog::warn(
        "[Receiver] (Client {}) The message was truncated because it exceeded the maximum size "
        "allowed: its first {} octet(s) are kept, the other {} octet(s) of its frame are "
        "dropped, and the session goes on with the next message.",
        name_, kept, overflow_.frame_bytes);
  } else if (overflow_.line) {
    spdlog::warn(
        "[Receiver] (Client {}) The message was truncated because it exceeded the maximum size "
        "allowed: its first {} octet(s) are kept, the rest of the line is dropped, and the "
        "session goes on with the next message.",
        name_, kept);
  } else {
    // A counted frame that the end of the stream cut short.
    spdlog::warn(
        "[Receiver] (Client {}) The message was truncated because the connection ended inside "
        "its frame: {} octet(s) of it arrived.",
        name_, kept);
    return;
  }
  spdlog::warn(
      "[Receiver] (Client {}) Recommendation: Check the stream splitter options, increase the "
      "maximum message size, or limit the size of messages on the client.",
      name_);
}

bool StreamSession::OnRead(const boost::system::error_code& ec, std::size_t bytes) {
  std::string_view span(buffer_.get(), pending_ + bytes);
  if (!ec) {
    if (bytes == 0) return true;
    if (TraceOn()) {
      spdlog::trace("[Receiver] (Client {}) {} octet(s) have been received.", name_, bytes);
    }
    ProcessBuffer(span, true);
    KeepPending(span);
    return true;
  }
  if (!IsQuietEnd(ec) && stopping_) {
    spdlog::debug("[Receiver] (Client {}) Error ({}) has occured while the listener stops: {}",
                  name_, ec.value(), core::ErrorMessage(ec));
  } else if (!IsQuietEnd(ec) && MayLog()) {
    spdlog::error("[Receiver] (Client {}) Error ({}) has occured: {}", name_, ec.value(),
                  core::ErrorMessage(ec));
  }
  SetEnd(ec == boost::asio::error::eof ? SessionEnd::ClientEnded : SessionEnd::ReadError);
  ProcessBuffer(span, false);  // the pending bytes are the last message(s)
  pending_ = 0;
  return false;
}

void StreamSession::KeepPending(std::string_view span) {
  // Only the unfinished message moves, once per read; the next read fills in behind it.
  if (!span.empty() && span.data() != buffer_.get())
    std::memmove(buffer_.get(), span.data(), span.size());
  pending_ = span.size();
}

void StreamSession::ResumeHeld() {
  if (!held_) return;
  std::string_view span(buffer_.get(), pending_);
  ProcessBuffer(span, true);
  KeepPending(span);
}

bool StreamSession::ReadLast(DrainClock& clock, boost::system::error_code ec,
                             const ReadSome& read_some, const std::function<bool()>& in_part) {
  while (!ec) {
    ResumeHeld();
    if (MustPause()) {
      if (!clock.LastReadsDue()) return true;
      break;
    }
    const std::size_t room = clock.LastReadRoom(ReadRoom());
    if (room == 0 || clock.LastReadsDue()) break;
    const std::size_t n = read_some(ReadPlace(), room, ec);
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
      // The sender's side has acknowledged the part that came: closing now would lose the
      // messages of the whole unit, which the sender counts as delivered.
      if (in_part && in_part() && !clock.LastReadsDue()) return true;
      break;
    }
    clock.CountLastRead(n);
    if (!OnRead(ec, n)) return false;  // the end of the stream delivered the pending bytes
  }
  // The held messages are delivered whatever the gate says; an unfinished one stays pending:
  // the session's end (DiscardRest) reads its rest, if the client sent it, and counts it.
  last_reads_over_ = true;
  std::string_view span(buffer_.get(), pending_);
  ProcessBuffer(span, true);
  KeepPending(span);
  return false;
}

void StreamSession::DiscardRest(const ReadSome& read_some, std::size_t budget,
                                const std::function<bool()>& in_part) {
  if (rest_discarded_) return;
  rest_discarded_ = true;
  if (refused_) {
    CountRest(read_some, 0, read_some ? budget : 0, in_part);
    return;
  }
  if (!buffer_ && (!read_some || budget == 0)) return;  // nothing was ever read, nothing waits
  boost::system::error_code ec;
  const std::size_t left = read_some ? budget : 0;
  const std::size_t n = left != 0 ? read_some(ReadPlace(), std::min(ReadRoom(), left), ec) : 0;
  if (ec || n == 0) {
    // Nothing more came: the messages read are the last ones, an unfinished one as it stands.
    std::string_view span(buffer_.get(), pending_);
    last_reads_over_ = true;
    ProcessBuffer(span, false);
    pending_ = 0;
    held_ = false;
    CountUnitInPart(in_part);
    ReportDiscarded();
    return;
  }
  CountRest(read_some, n, left, in_part);
}

void StreamSession::CountRest(const ReadSome& read_some, std::size_t n, std::size_t left,
                              const std::function<bool()>& in_part) {
  boost::system::error_code ec;
  discarding_ = true;
  for (;;) {
    left -= std::min(n, left);
    std::string_view span(buffer_.get(), pending_ + n);
    ProcessBuffer(span, true);
    KeepPending(span);
    if (left == 0) break;
    n = read_some(ReadPlace(), std::min(ReadRoom(), left), ec);  // none now, the end, an error
    if (ec || n == 0) break;
  }
  std::string_view span(buffer_.get(), pending_);
  ProcessBuffer(span, false);  // an unfinished message counts too
  pending_ = 0;
  held_ = false;
  discarding_ = false;
  CountUnitInPart(in_part);
  ReportDiscarded();
}

void StreamSession::CountUnitInPart(const std::function<bool()>& in_part) {
  // Its messages cannot be read without its rest; over a plain stream an unfinished message
  // counts as one the same way.
  if (in_part && in_part()) ++discarded_;
}

void StreamSession::ReportDiscarded() {
  if (discarded_ == 0) return;
  if (dropped_) dropped_(discarded_);
  // Always written: the client's system took these messages as delivered.
  spdlog::warn(
      "[Receiver] (Client {}) The session ended with {} message(s) received from the client "
      "and not processed; they have been discarded.",
      name_, discarded_);
  discarded_ = 0;
}

void StreamSession::ReadRefused(const ReadSome& read_some, std::size_t budget) {
  if (rest_discarded_) return;
  boost::system::error_code ec;
  std::size_t left = budget;
  while (left != 0 && !held_) {
    const std::size_t n = read_some(ReadPlace(), std::min(ReadRoom(), left), ec);
    if (ec || n == 0) break;
    left -= std::min(n, left);
    std::string_view span(buffer_.get(), pending_ + n);
    ProcessBuffer(span, true);
    KeepPending(span);
  }
  if (!held_) {
    DiscardRest(read_some, left);
    return;
  }
  // The gate holds messages back: no waiting for it, they and the rest are counted.
  rest_discarded_ = true;
  CountRest(read_some, 0, left);
}

void StreamSession::SetEnd(SessionEnd end, bool replace) {
  if (replace) {
    end_.store(end);
    return;
  }
  SessionEnd none = SessionEnd::None;
  end_.compare_exchange_strong(none, end);
}

void StreamSession::SetConnected() {
  {
    std::lock_guard lock(record_->mutex);
    record_->info.connected_time = NowTicks().time_since_epoch().count();
  }
  record_->state.exchange(SessionState::Connected);
  spdlog::trace("[Receiver] (Client {}) Client has been connected.", name_);
}

bool StreamSession::BeginDisconnect() {
  SessionState expected = SessionState::Connected;
  if (!record_->state.compare_exchange_strong(expected, SessionState::Disconnecting)) return false;
  spdlog::trace("[Receiver] (Client {}) Disconnecting...", name_);
  return true;
}

void StreamSession::SetDisconnecting() {
  if (record_->state.exchange(SessionState::Disconnecting) == SessionState::Connected)
    spdlog::trace("[Receiver] (Client {}) Disconnecting...", name_);
}

void StreamSession::SetDisconnected() {
  {
    std::lock_guard lock(record_->mutex);
    record_->info.disconnected_time = NowTicks().time_since_epoch().count();
  }
  if (record_->state.exchange(SessionState::Disconnected) != SessionState::Disconnected)
    spdlog::debug("[Receiver] (Client {}) The session has ended: {}.", name_, SessionEndName(end_));
  spdlog::trace("[Receiver] (Client {}) Client has been disconnected.", name_);
}

}  // namespace syslog
