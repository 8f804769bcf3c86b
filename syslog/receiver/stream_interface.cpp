#include "syslog/receiver/stream_interface.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <spdlog/spdlog.h>

#include "core/close_on_exec_socket.h"
#include "core/text.h"
#include "core/waits.h"
#include "syslog/receiver/detail_socket.h"
#include "syslog/receiver/detail_stream.h"
#include "syslog/receiver/log_limiter.h"

namespace syslog {
namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Long enough that a full descriptor table does not turn the accept loop into a spin, short
// enough that clients barely notice once descriptors are free again.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// How often a listener whose places are all held by sessions asked to leave looks whether one
// of them has gone, so that the client waiting in the backlog can be accepted.
constexpr auto kRoomRecheck = std::chrono::milliseconds(20);

// Accept errors that say the system is short of a resource for a moment, not that the
// listening socket is broken.
bool IsTransientAcceptError(const error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::connection_aborted;
}

std::mutex g_keepalive_mutex;
TcpKeepAlive g_keepalive;

using KeepIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
using KeepInterval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
using KeepCount = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;

// Errors are the caller's to log; a socket without keepalive still works.
error_code EnableKeepAlive(tcp::socket& socket) {
  const TcpKeepAlive k = GetTcpKeepAlive();
  error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (!ec) socket.set_option(KeepIdle(static_cast<int>(k.idle.count())), ec);
  if (!ec) socket.set_option(KeepInterval(static_cast<int>(k.interval.count())), ec);
  if (!ec) socket.set_option(KeepCount(k.probes), ec);
  return ec;
}

}  // namespace

void SetTcpKeepAlive(const TcpKeepAlive& timings) {
  TcpKeepAlive k = timings;
  // The system takes 1..32767 seconds and 1..127 probes.
  k.idle = std::clamp(k.idle, std::chrono::seconds(1), std::chrono::seconds(32767));
  k.interval = std::clamp(k.interval, std::chrono::seconds(1), std::chrono::seconds(32767));
  k.probes = std::clamp(k.probes, 1, 127);
  std::lock_guard lock(g_keepalive_mutex);
  g_keepalive = k;
}

TcpKeepAlive GetTcpKeepAlive() {
  std::lock_guard lock(g_keepalive_mutex);
  return g_keepalive;
}

struct StreamInterface::Impl {
  explicit Impl(asio::io_context& context)
      : ioc(context), strand(asio::make_strand(context)), acceptor(strand), retry_timer(strand) {}

  asio::io_context& ioc;
  asio::strand<asio::io_context::executor_type> strand;  // runs the accept and retry handlers
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;  // re-arms the accept after a transient error or a wait for room
  bool opened = false;
};

StreamInterface::StreamInterface(asio::io_context& ioc, std::string_view prefix,
                                 const StreamIntfConfig& entry, MessageCallback callback,
                                 FlowGate gate, DropCallback dropped)
    : impl_(std::make_unique<Impl>(ioc)),
      prefix_(prefix),
      callback_(std::move(callback)),
      gate_(std::move(gate)),
      dropped_(std::move(dropped)),
      log_limiter_(std::make_shared<LogLimiter>()),
      entry_(entry) {
  status_.status = 0;
}

StreamInterface::~StreamInterface() {
  if (impl_->opened) spdlog::debug("[Receiver] (Interface {}) Interface has been destroyed.", name_);
}

error_code StreamInterface::Open() {
  std::lock_guard lock(mutex_);
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(entry_.addr, ec);
  if (ec) return ec;
  const tcp::endpoint endpoint(address, entry_.port);
  name_ = prefix_ + '/' + address.to_string() + '/' + std::to_string(entry_.port);
  {
    std::lock_guard status_lock(status_mutex_);
    status_.name = name_;
  }
  tcp::acceptor& acceptor = impl_->acceptor;
  core::OpenCloseOnExec(acceptor, endpoint.protocol(), ec);  // no program we start keeps the port
  if (ec) return ec;
  // SO_REUSEADDR: a restarted collector must not wait for its old connections' TIME_WAIT.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return ec;
  // IPV6_V6ONLY: without it "::" takes IPv4 too and a "0.0.0.0" listener on the port fails.
  if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (ec) return ec;
  acceptor.bind(endpoint, ec);
  if (ec) return ec;
  local_port_ = acceptor.local_endpoint(ec).port();
  if (ec) return ec;
  SetSocketBufferSize();  // before listen: accepted sockets inherit it
  ApplyOptions();
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec;
  impl_->opened = true;
  StartAccept();
  return {};
}

void StreamInterface::SetSocketBufferSize() {
  const std::uint32_t size = entry_.socket_buffer_size;
  if (size == 0) return;
  tcp::acceptor& acceptor = impl_->acceptor;
  auto set = detail::SetReceiveBuffer(acceptor, size);
  if (!set) {
    spdlog::error("[Receiver] (Client {}) Failed to change socket buffer size to {}. Error ({}): {}",
                  name_, size, set.error().value(), core::ErrorMessage(set.error()));
    return;
  }
  const std::int64_t effective = *set;
  spdlog::debug("[Receiver] (Client {}) Socket buffer size has been changed to {}.", name_,
                effective);
}

void StreamInterface::ApplyOptions() {
  {
    std::lock_guard status_lock(status_mutex_);
    status_.current_max_msg_len = entry_.max_msg_len;
    status_.max_sessions = entry_.max_concurrent_sessions;
  }
  LogOptions();
  SetSessionHistorySize();
}

void StreamInterface::LogOptions() const {
  spdlog::info(
      "[Receiver] (Interface {}) Maximum message size = {}. Maximum number of concurrent clients "
      "= {}.",
      name_, entry_.max_msg_len, entry_.max_concurrent_sessions);
  if (entry_.disconnect_oldest) {
    spdlog::debug(
        "[Receiver] (Interface {}) Option: Disconnect the oldest client to accept a new one = {}.",
        name_, true);
  }
  if (entry_.disconnect_inactive_sec != 0) {
    spdlog::debug(
        "[Receiver] (Interface {}) Option: Disconnect client if no messages have been received "
        "for {} seconds.",
        name_, entry_.disconnect_inactive_sec);
  }
  spdlog::debug(
      "[Receiver] (Interface {}) Options: Use CR and/or LF to split stream = {}. Detect "
      "octet-counting algorithm = {}.",
      name_, entry_.separate_by_cr_lf, entry_.detect_octet_count);
}

void StreamInterface::SetSessionHistorySize() {
  const std::size_t size = entry_.max_session_history;
  if (size == history_.size()) return;
  if (!history_.empty()) {
    spdlog::debug("[Receiver] (Interface {}) Changing session history size to {}.", name_, size);
  }
  try {
    history_.resize(size);
    history_next_ = 0;
    history_count_ = 0;
    spdlog::debug("[Receiver] (Interface {}) Session history size has been changed to {}.", name_,
                  size);
  } catch (const std::exception& e) {
    spdlog::error("[Receiver] (Interface {}) Failed to change session history size to {}. {}",
                  name_, size, core::ExceptionMessage(e));
  } catch (...) {
    spdlog::error("[Receiver] (Interface {}) Failed to change session history size to {}. {}",
                  name_, size, "Unexpected error.");
  }
}

bool StreamInterface::IsSameEndpoint(const StreamIntfConfig& entry) const {
  std::lock_guard lock(mutex_);
  return entry.addr == entry_.addr && entry.port == entry_.port;
}

StreamIntfConfig StreamInterface::Entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

void StreamInterface::UpdateEntry(const StreamIntfConfig& entry) {
  std::lock_guard lock(mutex_);
  entry_ = entry;
  ApplyOptions();
}

InterfaceInfo StreamInterface::GetStatus() const {
  InterfaceInfo info;
  {
    std::lock_guard status_lock(status_mutex_);
    info = status_;
  }
  info.status = accept_state_.load();
  std::lock_guard lock(mutex_);
  const auto connected = std::count_if(sessions_.begin(), sessions_.end(), [](const auto& slot) {
    return slot.record->state.load() == SessionState::Connected;
  });
  info.current_sessions = static_cast<std::uint16_t>(connected);
  info.history_entries = static_cast<std::uint16_t>(history_count_);
  return info;
}

std::size_t StreamInterface::SessionCount() const {
  std::lock_guard lock(mutex_);
  const auto holding = std::count_if(sessions_.begin(), sessions_.end(), [](const auto& slot) {
    return slot.record->state.load() != SessionState::Disconnected;
  });
  return static_cast<std::size_t>(holding);
}

std::vector<SessionInfo> StreamInterface::GetHistory() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionInfo> out;
  out.reserve(history_count_);
  const std::size_t size = history_.size();
  for (std::size_t i = 0; i < history_count_; ++i)
    out.push_back(history_[(history_next_ + size - history_count_ + i) % size]);
  return out;
}

void StreamInterface::Stop(SessionEnd why) {
  std::vector<std::shared_ptr<StreamSession>> refused;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    StopLocked(refused, why);
  }
  // Outside the lock: they read and count what their sockets hold.
  for (const auto& session : refused) session->Refuse();
}

void StreamInterface::StopLocked(std::vector<std::shared_ptr<StreamSession>>& refused,
                                 SessionEnd why) {
  std::int32_t accepting = 0;
  accept_state_.compare_exchange_strong(accepting, 1);
  // The clients the system has connected and that wait to be accepted may have written, and
  // the system acknowledged it: the acceptor's close would reset them and drop that unread and
  // uncounted. They are taken first and refused as at the limit. Their number is bounded by
  // the listen backlog.
  if (impl_->opened) {
    for (;;) {
      AcceptedSocket client{tcp::socket(asio::make_strand(impl_->ioc)), {}};
      error_code accept_ec;
      client.socket = core::AcceptCloseOnExec(impl_->acceptor, client.socket.get_executor(),
                                              &client.peer, accept_ec);
      if (accept_ec) break;  // none waits (or the acceptor fails: its close follows)
      if (auto session = RefuseClient(client, SessionEnd::RefusedAtStop))
        refused.push_back(std::move(session));
    }
  }
  // Closed here rather than posted to the strand: the port must be free when Stop returns, so
  // that a listener for the same port can open at once. Every acceptor call is made under
  // mutex_, so this never races with the accept handler.
  error_code ec;
  impl_->acceptor.close(ec);
  if (ec) {
    spdlog::error("[Receiver] (Interface {}) Error ({}) has occured while canceling the operation: {}",
                  name_, ec.value(), core::ErrorMessage(ec));
  }
  impl_->retry_timer.cancel();
  // The sessions stay listed, so that SessionCount() tells the owner when they are done.
  const auto limit = core::Wait(core::WaitId::StreamStopDrain);
  const auto quiet = core::Wait(core::WaitId::StreamStopQuiet);
  for (const SessionSlot& slot : sessions_) {
    if (auto session = slot.session.lock()) {
      session->SetEnd(why);
      session->Drain(limit, quiet);
    }
  }
}

void StreamInterface::EndDelivery() {
  std::lock_guard lock(mutex_);
  delivering_.store(false);
  for (const SessionSlot& slot : sessions_) {
    if (auto session = slot.session.lock()) {
      session->SetEnd(SessionEnd::DeliveryEnded, true);
      session->Disconnect();
    }
  }
  sessions_.clear();
}

StreamSession::Deliver StreamInterface::MakeDeliver() {
  return [self = shared_from_this()](ReceiveTime time, const asio::ip::address& peer,
                                     std::string_view text) {
    return self->OnSessionMessage(time, peer, text);
  };
}

bool StreamInterface::OnSessionMessage(ReceiveTime time, const asio::ip::address& peer,
                                       std::string_view text) {
  if (!delivering_.load()) return false;  // stopped: the session counts it
  {
    std::lock_guard status_lock(status_mutex_);
    ++status_.messages_received;
    status_.octets_received += text.size();
    status_.last_message_time = time.time_since_epoch().count();
  }
  callback_(time, name_, peer, text);
  return true;
}

void StreamInterface::StartAccept() {
  // A client is accepted in OnAcceptReady, with its descriptor close-on-exec from the start.
  impl_->acceptor.async_wait(
      tcp::acceptor::wait_read,
      asio::bind_executor(impl_->strand, [self = shared_from_this()](const error_code& ec) {
        self->OnAcceptReady(ec);
      }));
}

void StreamInterface::OnAcceptReady(const error_code& wait_ec) {
  // Each client gets a strand of its own, so its handlers never run concurrently.
  const auto executor = asio::make_strand(impl_->ioc);
  AcceptedSocket client{tcp::socket(executor), {}};
  error_code ec = wait_ec;
  // Every acceptor call is made under mutex_ (Stop closes it from any thread). It is held from
  // the look for room to the client's session, so that the client gets the room found for it
  // and no stop comes between.
  std::unique_lock lock(mutex_);
  if (!ec && (stopping_ || !impl_->acceptor.is_open())) ec = asio::error::operation_aborted;
  Room room;
  if (!ec) {
    room = FindRoom();
    if (room.kind == Room::Wait) {
      // The client is left in the listen backlog: what its system acknowledged waits there,
      // unread but not lost, until a session asked to leave has gone (within the drain's
      // bound) and makes room; accepted now it could only be refused. Looked at again on the
      // timer: the acceptor would report the waiting client at once.
      if (!std::exchange(waiting_for_room_, true) && spdlog::should_log(spdlog::level::trace)) {
        spdlog::trace(
            "[Receiver] (Interface {}) Maximum number of concurrent clients has been reached. "
            "New clients wait until a client asked to leave has gone.",
            name_);
      }
      ArmAcceptRetry(kRoomRecheck);
      return;
    }
    waiting_for_room_ = false;
    client.socket = core::AcceptCloseOnExec(impl_->acceptor, executor, &client.peer, ec);
    if (ec == asio::error::would_block) {  // the client left before the accept
      StartAccept();
      return;
    }
  }
  OnAccept(ec, client, room, lock);
}

void StreamInterface::OnAccept(const error_code& ec, AcceptedSocket& client, const Room& room,
                               std::unique_lock<std::mutex>& lock) {
  if (!ec) {
    accept_failing_ = false;
    std::shared_ptr<StreamSession> refused = HandleNewClient(client, room);
    StartAccept();
    lock.unlock();
    // Outside the lock: it reads what the client's socket holds, while the next accept waits
    // on the strand; so a flood of refused clients is taken one at a time.
    if (refused) refused->Refuse();
    return;
  }
  if (!stopping_ && ec != asio::error::operation_aborted) {
    const std::string message = core::ErrorMessage(ec);
    {
      std::lock_guard status_lock(status_mutex_);
      status_.error = message;  // AppendJson escapes it when the record is written
    }
    const bool transient = IsTransientAcceptError(ec);
    if (!transient || !accept_failing_) {
      spdlog::error("[Receiver] (Interface {}) Error ({}) has occured: {}", name_, ec.value(),
                    message);
    }
    if (transient) {
      // Returning would stop the listener for good; accepting again at once would spin.
      accept_failing_ = true;
      ArmAcceptRetry(kAcceptRetryDelay);
      return;
    }
  }
  accept_state_.store(2);
  error_code ignored;
  impl_->acceptor.close(ignored);
}  // a client socket not handed to a session closes here

void StreamInterface::ArmAcceptRetry(std::chrono::milliseconds delay) {
  // Stop cancels it; its handler then lets the listener go.
  impl_->retry_timer.expires_after(delay);
  impl_->retry_timer.async_wait(asio::bind_executor(
      impl_->strand,
      [self = shared_from_this()](const error_code& wait_ec) { self->OnAcceptRetry(wait_ec); }));
}

void StreamInterface::OnAcceptRetry(const error_code& ec) {
  std::lock_guard lock(mutex_);
  if (stopping_ || ec) {
    accept_state_.store(2);
    return;
  }
  StartAccept();
}

StreamInterface::Room StreamInterface::FindRoom() {
  RemoveDisconnected();
  // Every session not yet removed counts: new ones in their handshake, Connected and
  // Disconnecting ones. Only a Connected session, or a TLS one whose client has sent nothing
  // for a while (SessionRecord::SilentLongEnough), not yet asked to leave makes room, so new
  // and Connected sessions together never exceed the limit, however fast clients connect.
  // The ones asked to leave are gone within the drain's bound: while any of them is listed, a
  // client that finds no room waits to be accepted and the room is looked for again, so the
  // list never holds more than twice the limit and a client that reconnects as soon as it is
  // asked to leave (or comes while another client's new session is still in its handshake)
  // is not refused for it. A client is refused only when no session asked to leave is left.
  const auto only = [](Room::Kind kind) {
    Room room;
    room.kind = kind;
    return room;
  };
  const std::size_t limit = entry_.max_concurrent_sessions;
  if (sessions_.size() < limit) return only(Room::Free);
  if (!entry_.disconnect_oldest) return only(Room::Full);
  Room room = only(Room::Full);
  std::size_t leaving = 0;
  for (SessionSlot& slot : sessions_) {
    if (slot.evicted) {
      ++leaving;
      continue;
    }
    if (room.kind == Room::Evict) continue;
    const SessionState state = slot.record->state.load();
    const bool idle_new = state == SessionState::New && slot.record->SilentLongEnough();
    if (state != SessionState::Connected && !idle_new) continue;
    room.session = slot.session.lock();
    if (!room.session) continue;
    room.kind = Room::Evict;
    room.oldest = &slot;
  }
  if (room.kind == Room::Evict && sessions_.size() < 2 * limit) return room;
  if (leaving != 0) return only(Room::Wait);
  return only(Room::Full);
}

std::shared_ptr<StreamSession> StreamInterface::HandleNewClient(AcceptedSocket& client,
                                                                const Room& room) {
  if (spdlog::should_log(spdlog::level::trace)) {
    spdlog::trace("[Receiver] (Interface {}) New connection request from {}...", name_,
                  detail::EndpointText(client.peer));
  }
  const auto close_client = [&client] {
    error_code ignored;
    client.socket.shutdown(tcp::socket::shutdown_both, ignored);
    client.socket.close(ignored);
  };
  const asio::ip::address source = client.peer.address();
  if (room.kind == Room::Full) {
    if (log_limiter_->Allow(source)) {
      spdlog::warn(
          "[Receiver] (Interface {}) A client request from {} has been rejected. Maximum "
          "number of concurrent clients has been reached.",
          name_, detail::EndpointText(client.peer));
    }
    return RefuseClient(client, SessionEnd::RefusedAtLimit);
  }
  if (room.kind == Room::Evict) {
    if (log_limiter_->Allow(source)) {
      spdlog::info(
          "[Receiver] (Interface {}) Maximum number of concurrent clients has been reached. The "
          "oldest client will be disconnected.",
          name_);
    }
    // It leaves as at a stop: told at once by the end of our side, it reads and delivers what
    // its client still sends until the client closes its side or the drain's bound passes, and
    // counts what it then has to discard. No quiet end: a client that writes with pauses and
    // learns of our end only at its next write (or reconnects on it) must not be reset in a
    // pause, which would make its system discard what it wrote next.
    room.oldest->evicted = true;  // a session leaves Connected only when its drain is over
    room.session->SetEnd(SessionEnd::Evicted);
    const auto bound = core::Wait(core::WaitId::StreamStopDrain);
    room.session->Drain(bound, bound);
  }
  if (const error_code ec = EnableKeepAlive(client.socket)) {
    spdlog::debug("[Receiver] (Interface {}) Failed to turn on keepalive for {}: {}", name_,
                  detail::EndpointText(client.peer), core::ErrorMessage(ec));
  }
  try {
    std::shared_ptr<StreamSession> session = CreateSession(client, entry_);
    session->SetFlowGate(gate_);
    session->SetDropCallback(dropped_);
    session->SetLogLimiter(log_limiter_);
    sessions_.push_back({session, session->Record()});
    session->Start();
    if (spdlog::should_log(spdlog::level::trace)) {
      spdlog::trace("[Receiver] (Interface {}) {} client(s) are connected.", name_,
                    sessions_.size());
    }
  } catch (const std::exception& e) {
    spdlog::error("[Receiver] (Interface {}) Failed to create session for new client: {}", name_,
                  CutForLog(core::ExceptionMessage(e)));
    close_client();
  }
  return {};
}

std::shared_ptr<StreamSession> StreamInterface::RefuseClient(AcceptedSocket& client,
                                                            SessionEnd why) {
  // The system completed the connection and acknowledged what the client wrote right after
  // its connect before we could refuse it: a plain close would drop that unread and uncounted.
  // The caller has a session take it at once (StreamSession::Refuse), without holding a place.
  std::shared_ptr<StreamSession> session;
  if (MessagesBeforeAccept()) {
    try {
      session = CreateSession(client, entry_);
    } catch (const std::exception& e) {
      spdlog::error("[Receiver] (Interface {}) Failed to create session for new client: {}",
                    name_, CutForLog(core::ExceptionMessage(e)));
    }
  }
  if (!session) {
    spdlog::debug("[Receiver] (Client {}/{}) The session has ended: {}.", prefix_,
                  detail::EndpointText(client.peer), SessionEndName(why));
    error_code ignored;
    client.socket.shutdown(tcp::socket::shutdown_both, ignored);
    client.socket.close(ignored);
    return {};
  }
  session->SetEnd(why);
  // Nothing is delivered any more once the owner has ended delivery: all is counted then.
  if (delivering_.load()) session->SetFlowGate(gate_);
  else session->SetFlowGate([] { return true; });
  session->SetDropCallback(dropped_);
  session->SetLogLimiter(log_limiter_);
  return session;
}

void StreamInterface::RemoveDisconnected() {
  std::size_t kept = 0;
  std::size_t removed = 0;
  for (std::size_t i = 0; i < sessions_.size(); ++i) {
    SessionSlot& slot = sessions_[i];
    if (slot.record->state.load() != SessionState::Disconnected) {
      if (kept != i) sessions_[kept] = std::move(slot);
      ++kept;
      continue;
    }
    if (!history_.empty()) {
      std::lock_guard record_lock(slot.record->mutex);
      history_[history_next_] = slot.record->info;
      history_next_ = (history_next_ + 1) % history_.size();
      history_count_ = std::min(history_count_ + 1, history_.size());
    }
    ++removed;
  }
  sessions_.resize(kept);
  if (removed != 0 && spdlog::should_log(spdlog::level::trace)) {
    spdlog::trace("[Receiver] (Interface {}) {} disconnected clients(s) have been removed.", name_,
                  removed);
  }
}

void CancelSessionSocket(SessionSocket& socket, std::string_view session_name) {
  if (!socket.is_open()) return;
  spdlog::trace("[Receiver] (Client {}) Canceling the current operation...", session_name);
  error_code ec;
  socket.cancel(ec);
  if (ec) {
    spdlog::error("[Receiver] (Client {}) Error has occured while canceling the operation: {}",
                  session_name, core::ErrorMessage(ec));
  }
}

std::size_t PrepareLastReads(SessionSocket& socket, std::size_t slack) {
  if (!socket.is_open()) return 0;
  pollfd p{socket.native_handle(), POLLRDHUP, 0};
  const bool client_ended = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
  error_code ec;
  // Our receiving side first, then our end of the stream: once that has gone out, the system
  // answers the client's further bytes with a reset. Bytes it takes before are still
  // acknowledged (by our end of the stream at the latest) and read below; in the other order,
  // bytes coming between the two would be taken after our end had gone out, read and counted,
  // and never acknowledged, as the reset follows at once.
  socket.shutdown(tcp::socket::shutdown_receive, ec);  // fails once the peer reset: harmless
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!client_ended) socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.non_blocking(true, ec);
  if (ec) return 0;
  const std::size_t held = socket.available(ec);
  return ec ? 0 : held + slack;
}

void CloseSessionSocket(SessionSocket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace syslog
