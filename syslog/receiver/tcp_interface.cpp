// The TCP listener and its session: the one translation unit that instantiates the Asio socket
// templates of plain TCP sessions.

#include "syslog/receiver/tcp_interface.h"

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "core/waits.h"
#include "syslog/receiver/detail_stream.h"

namespace syslog {
namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Every handler runs on the socket's strand and holds the session; the session ends when its
// last handler returns, after Close() has shut the socket down.
class TcpSession final : public StreamSession {
 public:
  TcpSession(tcp::socket socket, const tcp::endpoint& peer, const StreamIntfConfig& entry,
             Deliver deliver)
      : StreamSession("TCP", peer.address(), peer.port(), entry, std::move(deliver)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        drain_timer_(socket_.get_executor()) {
    spdlog::trace("[Receiver] (Client {}) Session has been created. Maxumim message size = {}.",
                  Name(), MaxMsgLen());
  }

  ~TcpSession() override {
    // Reached without Close() only when the I/O context went away with handlers unrun.
    if (State() != SessionState::Disconnected) SetDisconnected();
    spdlog::trace("[Receiver] (Client {}) Session has been destroyed.", Name());
  }

  void Start() override {
    SetConnected();
    asio::post(socket_.get_executor(), [self = Self()] { self->StartRead(); });
  }

  void Disconnect() override {
    if (!BeginDisconnect()) return;
    asio::post(socket_.get_executor(), [self = Self()] { self->Cancel(); });
  }

  void Drain(std::chrono::milliseconds limit, std::chrono::milliseconds quiet) override {
    asio::post(socket_.get_executor(),
               [self = Self(), limit, quiet] { self->BeginDrain(limit, quiet); });
  }

  void Refuse() override {
    SetStopping();
    SetDisconnecting();
    ReadRefused(
        [this](char* place, std::size_t room, error_code& read_ec) {
          return socket_.read_some(asio::buffer(place, room), read_ec);
        },
        PrepareLastReads(socket_, kDiscardSlack));
    Close();
  }

 private:
  std::shared_ptr<TcpSession> Self() {
    return std::static_pointer_cast<TcpSession>(shared_from_this());
  }

  void StartRead() {
    if (MustPause()) {
      Pause();
      return;
    }
    if (DisconnectInactiveSec() != 0) SetTimeout(std::chrono::seconds(DisconnectInactiveSec()));
    socket_.async_read_some(asio::buffer(ReadPlace(), ReadRoom()),
                            [self = Self()](const error_code& ec, std::size_t bytes) {
                              self->OnReadComplete(ec, bytes);
                            });
  }

  void OnReadComplete(const error_code& ec, std::size_t bytes) {
    CancelTimer();
    // A Disconnecting session was asked to end (delivery has ended): the messages of this
    // read are counted with the rest when it closes.
    if (State() != SessionState::Connected && bytes != 0) OnRead({}, bytes);
    if (State() == SessionState::Connected) {
      if (draining_ && bytes != 0) drain_clock_.Activity();
      if (drain_due_) {
        FinishDrain(ec, bytes);
        return;
      }
      if (OnRead(ec, bytes)) {
        StartRead();
        return;
      }
    }
    Close();
  }

  // The end of our side of the stream tells the client that we are going: it sends no more and
  // closes its side, and reading up to that end means that our close cuts off nothing it sent.
  void BeginDrain(std::chrono::milliseconds limit, std::chrono::milliseconds quiet) {
    if (State() != SessionState::Connected || draining_) return;
    draining_ = true;
    SetStopping();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    drain_clock_.Start(limit, quiet);
    OnDrainTimer();
  }

  void OnDrainTimer() {
    if (State() != SessionState::Connected || drain_due_) return;
    if (paused_) drain_clock_.Activity();
    if (const auto next = drain_clock_.Next()) {
      drain_timer_.expires_at(*next);
      drain_timer_.async_wait([self = Self()](const error_code& ec) {
        if (!ec) self->OnDrainTimer();
      });
      return;
    }
    drain_due_ = true;
    error_code ec;
    const std::size_t held = socket_.available(ec);
    if (!ec) drain_clock_.TakeAtLeast(held);
    Cancel();  // the read or the pause in progress ends, and its handler reads the rest
  }

  // The bytes of the read that the drain's end cut short, then the last reads.
  void FinishDrain(const error_code& ec, std::size_t bytes) {
    const bool ended = ec && ec != asio::error::operation_aborted;
    if (ended) {
      OnRead(ec, bytes);  // the end of the stream delivered the pending bytes
      Close();
      return;
    }
    if (!OnRead({}, bytes)) {
      Close();
      return;
    }
    ReadRest();
  }

  // The drain's last reads (ReadLast), then the close; a paused step comes back here.
  void ReadRest() {
    error_code ec;
    socket_.non_blocking(true, ec);
    const bool pause =
        ReadLast(drain_clock_, ec, [this](char* place, std::size_t room, error_code& read_ec) {
          return socket_.read_some(asio::buffer(place, room), read_ec);
        });
    if (pause) {
      Pause();
      return;
    }
    Close();
  }

  // The inactivity time-out measures time without received bytes: every completed read
  // cancels it and the next read arms it again.
  void SetTimeout(std::chrono::seconds limit) {
    spdlog::trace("SET TIMEOUT: {}", std::chrono::milliseconds(limit).count());
    const std::uint64_t read = ++read_count_;
    timer_.expires_after(limit);
    timer_.async_wait([self = Self(), read](const error_code& ec) { self->OnTimeout(ec, read); });
  }

  void CancelTimer() {
    try {
      timer_.cancel();
    } catch (const std::exception& e) {
      spdlog::error("[Receiver] (Client {}) Error has occured while canceling the operation: {}",
                    Name(), core::ExceptionMessage(e));
    }
  }

  void OnTimeout(const error_code& ec, std::uint64_t read) {
    spdlog::trace("DONE TIMEOUT: {}", ec.value());
    // A wait that expired just as its read completed belongs to an earlier read: ignore it.
    if (ec || read != read_count_ || State() != SessionState::Connected) return;
    spdlog::trace("[Receiver] (Client {}) A timeout has occured.", Name());
    SetEnd(SessionEnd::Idle);
    // Ended as a stop ends it: what the client sent meanwhile is still delivered.
    BeginDrain(core::Wait(core::WaitId::StreamStopDrain),
               core::Wait(core::WaitId::StreamStopQuiet));
  }

  // No read and no inactivity wait is pending while paused: the peer is not idle, we are not
  // listening. The timer is the inactivity timer's, so Close() and Disconnect() end the wait.
  void Pause() {
    paused_ = true;
    timer_.expires_after(kFlowRecheck);
    timer_.async_wait([self = Self()](const error_code&) { self->OnPauseEnd(); });
  }

  void OnPauseEnd() {
    paused_ = false;
    if (State() == SessionState::Disconnected) return;
    if (drain_due_ && State() == SessionState::Connected) {
      ReadRest();
      return;
    }
    if (State() != SessionState::Connected) {
      Close();  // asked to end while paused: the held-back messages are dropped
      return;
    }
    ResumeHeld();
    StartRead();
  }

  void Cancel() {
    CancelSessionSocket(socket_, Name());
    if (paused_) timer_.cancel();
  }

  void Close() {
    SetDisconnecting();
    DiscardUnread();
    CloseSessionSocket(socket_);
    timer_.cancel();
    drain_timer_.cancel();
    SetDisconnected();
  }

  // What the socket holds when the session closes is counted and discarded (DiscardRest,
  // PrepareLastReads).
  void DiscardUnread() {
    const std::size_t budget = PrepareLastReads(socket_, kDiscardSlack);
    DiscardRest(
        [this](char* place, std::size_t room, error_code& read_ec) {
          return socket_.read_some(asio::buffer(place, room), read_ec);
        },
        budget);
  }

  // Read beyond what the socket held at the first look, for bytes that were on their way.
  static constexpr std::size_t kDiscardSlack = 256 * 1024;

  tcp::socket socket_;
  asio::steady_timer timer_;        // inactivity time-out, on the socket's strand
  asio::steady_timer drain_timer_;  // the end of a drain
  DrainClock drain_clock_;
  std::uint64_t read_count_ = 0;  // identifies the read a timer wait belongs to
  bool paused_ = false;           // the timer waits for the flow gate, not for inactivity
  bool draining_ = false;         // our side is closed; reading up to the client's end
  bool drain_due_ = false;        // the drain's wait is over: read the rest and close
};

}  // namespace

boost::system::result<std::shared_ptr<TcpInterface>> TcpInterface::Create(
    asio::io_context& ioc, const TcpIntfConfig& entry, MessageCallback callback, FlowGate gate,
    DropCallback dropped) {
  auto listener = std::make_shared<TcpInterface>(ioc, entry, std::move(callback), std::move(gate),
                                                 std::move(dropped));
  if (const error_code ec = listener->Open()) return ec;
  spdlog::info("[Receiver] (Interface {}) Interface has been created.", listener->Name());
  return listener;
}

TcpInterface::TcpInterface(asio::io_context& ioc, const TcpIntfConfig& entry,
                           MessageCallback callback, FlowGate gate, DropCallback dropped)
    : StreamInterface(ioc, "TCP", entry, std::move(callback), std::move(gate),
                      std::move(dropped)) {}

std::shared_ptr<StreamSession> TcpInterface::CreateSession(AcceptedSocket& client,
                                                           const StreamIntfConfig& entry) {
  return std::make_shared<TcpSession>(std::move(client.socket), client.peer, entry,
                                      MakeDeliver());
}

}  // namespace syslog
