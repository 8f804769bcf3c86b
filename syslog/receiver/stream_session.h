#pragma once
// One connected client of a stream listener (TCP here, TLS built on the same base).
// Invariants: (1) a session is owned by its pending handlers (shared_from_this), the listener
// holds only a weak reference and the shared SessionRecord; (2) all reads, timer waits and the
// framing of one session run on its own strand, so the read buffer needs no lock; (3) the state
// and the statistics are the only parts other threads touch: the state is atomic, the
// statistics sit behind the record's mutex.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "syslog/receiver/message_callback.h"
#include "syslog/receiver/session_end.h"
#include "syslog/receiver/session_info.h"
#include "syslog/receiver/stream_splitter.h"

namespace syslog {

class DrainClock;

class LogLimiter;
struct StreamIntfConfig;

enum class SessionState : std::uint32_t {
  New = 0,            // a TLS session during its handshake
  Connected = 1,
  Disconnecting = 2,  // asked to end, or its stream ended; the socket is about to close
  Disconnected = 3,   // socket closed; the listener may move the statistics into its history
};

// Shared by a session and its listener, so that the listener can read the state and copy the
// statistics of a finished session after the session itself is gone.
struct SessionRecord {
  std::atomic<SessionState> state{SessionState::New};
  // A TLS session whose client has not sent its first byte yet: since when (steady clock, ns;
  // 0: not waiting). Silent for kSilentBeforeEviction, it is idle and may be asked to leave to
  // make room like an idle Connected session; a client whose first bytes are merely on their
  // way is not.
  std::atomic<std::int64_t> silent_since{0};
  static constexpr std::chrono::seconds kSilentBeforeEviction{1};
  void SetSilent(bool silent) {
    silent_since.store(silent ? std::chrono::steady_clock::now().time_since_epoch().count() : 0);
  }
  bool SilentLongEnough() const {
    const std::int64_t since = silent_since.load();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return since != 0 && now - std::chrono::steady_clock::duration(since) >= kSilentBeforeEviction;
  }
  std::mutex mutex;  // guards info
  SessionInfo info;
};

class StreamSession : public std::enable_shared_from_this<StreamSession> {
 public:
  // Receives every complete message: receive time, peer address, bytes valid during the call.
  // False: the message was not taken (its owner has ended delivery); the session counts it as
  // discarded.
  using Deliver = std::function<bool(ReceiveTime, const boost::asio::ip::address&,
                                     std::string_view)>;

  virtual ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Begins serving the client. Called once, by the listener, right after creation.
  virtual void Start() = 0;
  // Ends a Connected session on the listener's request; bytes of an unfinished message are
  // dropped. Any thread; never blocks.
  virtual void Disconnect() = 0;
  // Ends a Connected session on a stop without losing what the client sent: closes the sending
  // side of the connection (the client learns that the server is going), delivers everything
  // that arrives until the client closes its side, the client has sent nothing for `quiet`
  // or `limit` has passed, then reads what the socket still holds (TLS records included) within
  // the bounds of DrainClock, always under the flow gate, delivers every message it has read and
  // closes; what the client sent beyond is left unread. A session in its TLS handshake drains
  // once the handshake is over. Any thread; never blocks.
  virtual void Drain(std::chrono::milliseconds limit, std::chrono::milliseconds quiet) = 0;
  // Ends a session that was never started (a refused client), on the caller's thread: our
  // side of the connection is shut, so that the system acknowledges nothing more; what the
  // client's system saw acknowledged is read (plain TCP; a TLS client has sent no message
  // before its handshake) and delivered while the flow gate lets it through, the rest is
  // counted and named (ReadRefused); then the connection is reset. Never waits for the client
  // or the gate.
  virtual void Refuse() = 0;

  // Records why the session ends (see SessionEnd): the first cause stays unless `replace`;
  // the debug line names it when the session is disconnected. Any thread.
  void SetEnd(SessionEnd end, bool replace = false);
  SessionEnd End() const { return end_.load(); }

  const std::string& Name() const { return name_; }
  const std::shared_ptr<SessionRecord>& Record() const { return record_; }
  SessionState State() const { return record_->state.load(); }

  // Sets the gate that holds the session back while the messages' taker is congested. Called
  // by the listener before Start().
  void SetFlowGate(FlowGate gate) { gate_ = std::move(gate); }
  // Sets the limiter that bounds the lines this client may cause (shared by the listener's
  // sessions); without one every line is written. Called by the listener before Start().
  void SetLogLimiter(std::shared_ptr<LogLimiter> limiter) { limiter_ = std::move(limiter); }
  // Sets the callback told how many messages the session discarded when it ended (see
  // DiscardRest). Called by the listener before Start().
  void SetDropCallback(DropCallback dropped) { dropped_ = std::move(dropped); }

 protected:
  // `prefix` is "TCP" or "TLS"; the name is "PREFIX/ADDRESS:PORT" with an IPv6 address in
  // brackets.
  StreamSession(std::string_view prefix, const boost::asio::ip::address& peer,
                std::uint16_t peer_port, const StreamIntfConfig& entry, Deliver deliver);

  // The free room behind the pending bytes, where the next read goes. Never empty. The buffer
  // is made at the first read, so a session that never gets past its handshake does not hold
  // one.
  char* ReadPlace();
  std::size_t ReadRoom() const { return buffer_size_ - pending_; }

  // Handles a completed read of `bytes` bytes into ReadPlace(): delivers every complete message
  // and keeps an unfinished one for the next read. On an error the rest is delivered as the last
  // message(s). Returns true when the session reads on.
  bool OnRead(const boost::system::error_code& ec, std::size_t bytes);

  // Delivers the complete messages at the front of `span`, advancing it. A message longer than
  // max_msg_len is delivered cut; the rest of it is dropped, in this span and in the reads that
  // follow, and the session goes on with the message after it.
  // While the flow gate is closed and more bytes may come, the messages not yet delivered are
  // held back (kept as pending bytes) and Held() turns true.
  void ProcessBuffer(std::string_view& span, bool more_may_come);

  // True while the gate is closed, or messages are held back: the session must not read now
  // but wait kFlowRecheck and call ResumeHeld(). Reading is what slows the peer down: its
  // bytes wait in the socket buffers, and a pause does not count as inactivity.
  bool MustPause() const { return held_ || Congested(); }
  // Delivers the held-back messages the gate lets through.
  void ResumeHeld();
  static constexpr std::chrono::milliseconds kFlowRecheck{5};

  // Takes bytes from the session's stream without blocking: fills `room` bytes at `place` at
  // most and returns how many it read, or sets `ec` (would_block when there are none now).
  using ReadSome =
      std::function<std::size_t(char* place, std::size_t room, boost::system::error_code& ec)>;
  // The last reads of a stop's drain (see DrainClock): the messages held back for the flow
  // gate, then what `read_some` takes, within the clock's bounds and under the gate. `ec` is
  // the error of putting the stream into non-blocking mode (set: nothing more is read).
  // `in_part` (may be empty) tells whether the stream has taken the first part of a unit it can
  // hand on only whole (a TLS record): the stream is not at an end then, the rest is on its way
  // (a sender writes a record whole), and the last reads wait for it within the clock's bounds.
  // Returns true when the gate or a part asks the session to pause and call this again; false
  // when it is over and must close: every complete message read has been delivered then; an
  // unfinished one and the bytes the client sent beyond are left to DiscardRest.
  bool ReadLast(DrainClock& clock, boost::system::error_code ec, const ReadSome& read_some,
                const std::function<bool()>& in_part = {});

  // The session's end, whatever ended it. When `read_some` takes nothing more (or is empty),
  // the messages read and not delivered yet are delivered, an unfinished one as it stands.
  // Otherwise those, and the messages in the first `budget` bytes that `read_some` takes (what
  // the socket holds when the session closes), are counted, not delivered: reported to the
  // drop callback and named in a warning. A unit the stream still holds in part once the
  // reads are over (`in_part`, as for ReadLast: a TLS record whose rest never came) is counted
  // as one message: its messages cannot be read, and the client's system acknowledged its
  // bytes. A refused session (SetRefused) has everything counted.
  // Reading them also leaves the client's system nothing it acknowledged unread. Once per
  // session; later calls do nothing.
  void DiscardRest(const ReadSome& read_some, std::size_t budget,
                   const std::function<bool()>& in_part = {});
  // A refused client's only reads (Refuse), on a socket readied by PrepareLastReads: what
  // `read_some` takes, within `budget` bytes, is delivered while the flow gate lets messages
  // through, without waiting for it; from the first message it holds back, those and the rest
  // are counted and named as in DiscardRest, which it runs otherwise.
  void ReadRefused(const ReadSome& read_some, std::size_t budget);

  // From now on nothing this client sent is delivered, whatever path reads it: every message
  // is counted as discarded (a client refused for who it is, found only once its handshake is
  // over). Never undone.
  void SetRefused() { refused_ = true; }

  // From now on the session ends because the listener stops: errors its client causes then
  // (a read cut off by our close, an alert about the end of our stream) are logged at debug
  // level, as they say nothing about the client.
  void SetStopping() { stopping_ = true; }
  bool Stopping() const { return stopping_; }

  // Errors that end a stream in the ordinary way and are not logged.
  virtual bool IsQuietEnd(const boost::system::error_code& ec) const;

  void SetConnected();
  // Connected -> Disconnecting only; false when the session was not Connected.
  bool BeginDisconnect();
  void SetDisconnecting();
  void SetDisconnected();

  // Whether a line this client causes may be written now (see LogLimiter).
  bool MayLog() const;
  const boost::asio::ip::address& Peer() const { return peer_; }

  std::uint32_t DisconnectInactiveSec() const { return disconnect_inactive_sec_; }
  std::uint32_t MaxMsgLen() const { return splitter_.max_msg_len; }

 private:
  bool Congested() const { return gate_ && gate_(); }
  // Keeps the unfinished message at the front of `span` as the pending bytes.
  void KeepPending(std::string_view span);
  // DiscardRest's counting: the pending bytes and `n` bytes just read behind them, then what
  // `read_some` takes within `left` bytes, and a unit left in part (`in_part`), are counted as
  // discarded, reported to the drop callback and named in a warning.
  void CountRest(const ReadSome& read_some, std::size_t n, std::size_t left,
                 const std::function<bool()>& in_part = {});
  // Counts a unit the stream holds in part when the last reads are over (see DiscardRest).
  void CountUnitInPart(const std::function<bool()>& in_part);
  // Reports what was counted to the drop callback and names it in the warning.
  void ReportDiscarded();
  // The warning about a message that began with a count no frame has.
  void WarnBadCount(std::string_view digits) const;
  // The warning about a message cut to `kept` octets (overflow_ says what follows it).
  void WarnCut(std::size_t kept) const;

  const StreamSplitter splitter_;
  const std::uint32_t disconnect_inactive_sec_;
  const boost::asio::ip::address peer_;
  const std::string name_;
  const std::shared_ptr<SessionRecord> record_;
  const Deliver deliver_;
  const std::size_t buffer_size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pending_ = 0;  // bytes of an unfinished message at the buffer's start
  bool held_ = false;        // the pending bytes hold complete messages the gate held back
  StreamOverflow overflow_;  // the rest of a cut message, still to be dropped
  bool stopping_ = false;
  bool discarding_ = false;      // ProcessBuffer counts messages instead of delivering them
  bool last_reads_over_ = false;  // ReadLast is over: the gate no longer holds messages back
  bool rest_discarded_ = false;  // DiscardRest has run
  bool refused_ = false;         // nothing is delivered (SetRefused)
  std::uint64_t discarded_ = 0;
  std::atomic<SessionEnd> end_{SessionEnd::None};
  FlowGate gate_;
  DropCallback dropped_;
  std::shared_ptr<LogLimiter> limiter_;
};

}  // namespace syslog
