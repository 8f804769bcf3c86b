#pragma once
// A listener that accepts stream clients on one address and port and keeps one session per
// client (TCP here; TLS is built on the same base).
// Invariants: (1) the listener is owned by shared_ptr: its pending accept and timer handlers and
// its sessions' delivery callbacks hold it, so it lives until the last of them returns;
// (2) the acceptor, the session list, the kept entry and the history are touched only under
// mutex_; (3) the status record only under status_mutex_; lock order mutex_ -> a session
// record's mutex or status_mutex_, never the reverse; (4) nothing here waits for a handler.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include "syslog/receiver/interface_info.h"
#include "syslog/receiver/message_callback.h"
#include "syslog/receiver/receiver_config.h"
#include "syslog/receiver/session_info.h"
#include "syslog/receiver/stream_session.h"

namespace boost::asio {
class io_context;
}

namespace syslog {

struct AcceptedSocket;  // detail_stream.h
class LogLimiter;

// TCP keepalive of accepted stream clients, so that a peer that vanished without a FIN or a
// reset (power loss, a dropped route) is found and its session slot freed: after `idle`
// without traffic the system sends up to `probes` probes `interval` apart, then resets.
struct TcpKeepAlive {
  std::chrono::seconds idle{180};
  std::chrono::seconds interval{30};
  int probes = 4;
};
// The keepalive timings for connections accepted from now on, process-wide; the defaults
// above unless changed (tests shorten them). Any thread.
void SetTcpKeepAlive(const TcpKeepAlive& timings);
TcpKeepAlive GetTcpKeepAlive();

class StreamInterface : public std::enable_shared_from_this<StreamInterface> {
 public:
  virtual ~StreamInterface();
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;

  // "PREFIX/ADDRESS/PORT", the address as the network library prints it.
  const std::string& Name() const { return name_; }
  // The port the listener is bound to (the entry may ask for 0).
  std::uint16_t LocalPort() const { return local_port_; }

  // Whether `entry` has the same `addr` text, byte for byte, and the same port. Any thread.
  bool IsSameEndpoint(const StreamIntfConfig& entry) const;
  // A copy of the kept entry. Any thread.
  StreamIntfConfig Entry() const;
  // Takes a changed entry in place: sessions keep the options they started with; new sessions
  // get the framing and time-out options, the next accept the client limit; a new history size
  // empties the history. Any thread.
  void UpdateEntry(const StreamIntfConfig& entry);

  // The status record: status = accept state, cc = Connected sessions. Any thread.
  InterfaceInfo GetStatus() const;
  // The sessions that hold a place toward max_concurrent_sessions: those not yet Disconnected,
  // handshakes included. Any thread.
  std::size_t SessionCount() const;
  // The statistics of finished sessions, oldest first. Any thread.
  std::vector<SessionInfo> GetHistory() const;

  // Closes the acceptor at once (the port is free when this returns) and lets every session
  // drain (StreamSession::Drain, with the StreamStopDrain and StreamStopQuiet waits): what the
  // clients sent before they learn of the stop is still delivered, until SessionCount() falls
  // to 0. Never waits for a handler, so any thread may call it; the object goes when its last
  // handler returns. The owner calls it before letting go of the listener. `why` is the end
  // its sessions record.
  void Stop(SessionEnd why = SessionEnd::ListenerStopped);
  // Disconnects the sessions still draining (their unread bytes are dropped); no message is
  // delivered after it returns unless a delivery was already running. Any thread.
  void EndDelivery();

 protected:
  // `gate` is handed to every session (see FlowGate); empty: sessions read freely. `dropped`
  // too (see DropCallback).
  StreamInterface(boost::asio::io_context& ioc, std::string_view prefix,
                  const StreamIntfConfig& entry, MessageCallback callback, FlowGate gate,
                  DropCallback dropped = {});

  // Opens, binds and listens, then starts accepting. Called once by the subclass's factory,
  // after the object is owned by a shared_ptr. Errors: the address does not parse, or the
  // socket call's error (address in use, permission denied, ...).
  boost::system::error_code Open();

  // Makes the session for an accepted client, from the kept entry. Called with mutex_ held.
  virtual std::shared_ptr<StreamSession> CreateSession(AcceptedSocket& client,
                                                       const StreamIntfConfig& entry) = 0;

  // Whether a client's system may have acknowledged messages before the listener accepted it
  // (plain TCP), so that a refused client's bytes are read before the close.
  virtual bool MessagesBeforeAccept() const { return true; }

  // The delivery callback for a new session; it keeps this listener alive.
  StreamSession::Deliver MakeDeliver();

 private:
  struct Impl;

  struct SessionSlot {
    std::weak_ptr<StreamSession> session;
    std::shared_ptr<SessionRecord> record;
    bool evicted = false;  // asked to leave to make room
  };
  // What a new client finds: a free place, a session to ask to leave for it (`oldest`, whose
  // session is `session`), no place until a session asked to leave has gone, or no place.
  struct Room {
    enum Kind { Free, Evict, Wait, Full };
    Kind kind = Free;
    SessionSlot* oldest = nullptr;
    std::shared_ptr<StreamSession> session;
  };

  void StartAccept();  // mutex_ held
  void OnAcceptReady(const boost::system::error_code& ec);
  // The accept's outcome, with the room found for the client before it was accepted; mutex_
  // held through `lock` since then, which it releases.
  void OnAccept(const boost::system::error_code& ec, AcceptedSocket& client, const Room& room,
                std::unique_lock<std::mutex>& lock);
  // Accepting again once the retry timer has run (a transient accept error, or a client
  // waiting for room).
  void OnAcceptRetry(const boost::system::error_code& ec);
  void ArmAcceptRetry(std::chrono::milliseconds delay);  // mutex_ held
  // Removes the finished sessions and finds the room for the next client. mutex_ held; the
  // room's slot is valid until the session list changes.
  Room FindRoom();
  // Serves the new client in `room`, or refuses it; returns a refused client's session that
  // the caller ends with StreamSession::Refuse once mutex_ is released, or null. mutex_ held
  // since `room` was found.
  std::shared_ptr<StreamSession> HandleNewClient(AcceptedSocket& client, const Room& room);
  // Refuses a client at the limit or at the stop: returns the session that takes what its
  // system acknowledged before the refusal (StreamSession::Refuse, which the caller runs once
  // mutex_ is released), or null when the client was closed at once (a TLS client, which has
  // sent no message before its handshake, or a session that could not be made). mutex_ held.
  // `why`: RefusedAtLimit or RefusedAtStop.
  std::shared_ptr<StreamSession> RefuseClient(AcceptedSocket& client, SessionEnd why);
  // Stop's part under mutex_; the clients waiting in the backlog are refused, and those whose
  // sessions the caller must refuse are added to `refused`.
  void StopLocked(std::vector<std::shared_ptr<StreamSession>>& refused, SessionEnd why);
  void RemoveDisconnected();                      // mutex_ held
  void ApplyOptions();                            // mutex_ held
  void LogOptions() const;                        // mutex_ held
  void SetSessionHistorySize();                   // mutex_ held
  void SetSocketBufferSize();                     // mutex_ held, before listening
  // False when delivery has ended (EndDelivery): the message was not taken.
  bool OnSessionMessage(ReceiveTime time, const boost::asio::ip::address& peer,
                        std::string_view text);

  const std::unique_ptr<Impl> impl_;  // acceptor, strand, retry timer
  const std::string prefix_;
  const MessageCallback callback_;
  const FlowGate gate_;
  const DropCallback dropped_;
  const std::shared_ptr<LogLimiter> log_limiter_;  // lines clients cause, shared with sessions
  std::string name_;  // set before the listener is shared, constant afterwards
  std::uint16_t local_port_ = 0;

  mutable std::mutex mutex_;
  StreamIntfConfig entry_;
  std::vector<SessionSlot> sessions_;  // oldest first
  std::vector<SessionInfo> history_;   // ring of max_session_history slots
  std::size_t history_next_ = 0;
  std::size_t history_count_ = 0;
  bool stopping_ = false;
  bool accept_failing_ = false;  // a transient accept error was logged and not yet cleared
  bool waiting_for_room_ = false;  // clients wait to be accepted until a leaving session has gone

  std::atomic<std::int32_t> accept_state_{0};  // 0 accepting, 1 stopping, 2 stopped
  std::atomic<bool> delivering_{true};

  mutable std::mutex status_mutex_;
  InterfaceInfo status_;
};

}  // namespace syslog
