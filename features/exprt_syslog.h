#pragma once
// feature::ExprtSyslog: the exporter of syslog forwarding features ("FS"). For every message it
// renders one syslog text and sends it to another syslog server over UDP, TCP or TLS; on TCP
// and TLS each text is framed by octet counting ("LEN text") or followed by a separator.
//
// Rules: (1) the connection is made by the first Send and kept for the next messages; any
// failure after a socket exists closes everything, so the worker's retry connects anew;
// (2) only the first resolved address is tried; (6) on TCP and TLS, Process frames each text
// into a send batch and Flush writes the batch with one write (Process writes it first when the
// next frame would take it past kSendBatchBytes): frames are never split or merged, only put
// side by side. The feature commits only after Flush, so a committed message has been handed to
// the connection; frames that a failed write did not wholly hand over stay batched and go out
// whole on the next connection; (7) delivery is at least once: a frame written to a TCP or
// TLS connection stays unsettled while the socket's queue of bytes the peer has not
// acknowledged (SIOCOUTQ; with TLS it also counts record overhead, so it covers more frames,
// never fewer) may still hold it, and after the acknowledgement until the peer has shown that
// its program read past it: a peer's system acknowledges bytes that its program may never read
// (a program that hangs, a connection left unaccepted at a listener that is closing, a program
// that closes with bytes unread), and only the reset that follows tells. The peer's system
// holds at most its receive buffer unread, which is never more than ReadPastBound(); once the
// peer has acknowledged that many bytes more (TCP_INFO), the frame has been read. A quiet
// connection's last frames count as read once the ForwardUnreadRisk wait (core/waits.h) has
// passed since their acknowledgement and the peer's window is back within kWindowSlack of the
// largest it advertised (its buffer holds nothing unread); where the system does not tell the
// acknowledged bytes, the wait alone stands in. A peer whose acknowledgements stop for the time-out while
// bytes wait is a write time-out. The feature commits no unsettled message. When the
// connection ends, the frames still unsettled and the batch are taken back (TakenBack), the
// feature hands them over again and they go out on the next connection. The peer's end of the
// stream (its FIN) settles nothing either: a server that stops reads what it holds within
// bounds of its own and may discard the rest, and its reset comes after the forwarder has gone;
// neither its window nor anything else on the connection tells what it read. A clean stop of
// the forwarder settles nothing either (a server that hangs holds the acknowledged frames
// unread, and its kill after our close never reaches us): what is unsettled then stays
// uncommitted and goes again when the feature goes on, and the close names it; when the
// feature ends for good (deleted), it cannot go again and the close names it as possibly
// lost, and so does what a broken connection took back and was not yet written again. The peer may get some twice (counted in Resent()); it loses none that it did not
// acknowledge, save what the quiet rule settled: when the connection breaks (a reset, an
// error, a time-out) or is closed while frames settled on that rule are not yet read past, the
// warning says that up to that many may be lost (QuietSettled());
// (3) connect, handshake, TCP/TLS writes and the
// TLS shutdown each wait at most the configured time-out (2000 ms when below 1), on a private
// I/O context that only the worker thread runs; (4) the expanded key password reaches no log
// line; (5) Init runs on the configuring thread, everything else on the feature's worker
// thread only: the exporter takes no locks.

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/start_refusal.h"
#include "features/feature_syslog_cfg.h"
#include "features/multipart_formatter.h"

namespace syslog {
class Enclosure;
}  // namespace syslog

namespace feature {

enum class ExprtSyslogErr {
  BlankServer = 1,       // "Target server is blank."
  ZeroPort = 2,          // "Target port is set to 0."
  NotResolved = 3,       // "Failed to resolve target server address."
  BlankTemplate = 4,     // "Message template is blank."
  InvalidFilter = 5,     // "Invalid filter."
  ConnectionClosed = 6,  // "The server closed the connection."
};

// Category "Forward to Syslog"; values other than 1-6 read "Unknown". Resolver, socket and
// time-out errors keep their system codes, TLS errors the TLS library's.
const boost::system::error_category& ExprtSyslogErrCat() noexcept;

inline boost::system::error_code make_error_code(ExprtSyslogErr e) noexcept {
  return {static_cast<int>(e), ExprtSyslogErrCat()};
}

// The built-in templates of format types 1 to 3.
inline constexpr std::string_view kSyslogRfc5424Template =
    "<{PRIORITY}>1 {RECEIVED|%Y-%m-%dT%H:%M:%S%Ez} {HOSTNAME|255|?-} {APPNAME|48|?-} "
    "{PROCID|128|?-} {MSGID|32|?-} {SD|?-} {MESSAGE}";
inline constexpr std::string_view kSyslogRfc5424OriginTemplate =
    "<{PRIORITY}>1 {RECEIVED|%Y-%m-%dT%H:%M:%S%Ez} {HOSTNAME|255|?-} {APPNAME|48|?-} "
    "{PROCID|128|?-} {MSGID|32|?-} [origin ip=\"{ORIGINATOR_ID}\"]{SD} {MESSAGE}";
inline constexpr std::string_view kSyslogRawTemplate = "<{PRIORITY}>{RAW_MESSAGE}";

// Batched frames that make the next Process write them out first.
inline constexpr std::size_t kSendBatchBytes = 64 * 1024;
// The least the peer must acknowledge past a frame before the frame counts as read (rule 7).
inline constexpr std::uint64_t kMinReadPast = 256 * 1024;
// How far below the largest window the peer advertised its window may be and still count as
// open (rounding of the window's scale, a segment on its way).
inline constexpr std::uint64_t kWindowSlack = 64 * 1024;

class ExprtSyslog {
 public:
  ExprtSyslog();
  // Closes the connection first.
  ~ExprtSyslog();
  ExprtSyslog(const ExprtSyslog&) = delete;
  ExprtSyslog& operator=(const ExprtSyslog&) = delete;

  // Reads the settings, checks them and compiles the output parts against `enclosure`; does
  // not connect. Errors: ExprtSyslogErr 1, 2, 4, 5. Warns when TLS runs without checking the
  // server's certificate and when a TLS version below 1.2 is configured.
  boost::system::result<void> Init(const boost::json::value& exp, syslog::Enclosure& enclosure);
  // What the start refuses of `cfg` before compiling anything; Init fails with it first.
  static std::optional<StartRefusal> StartRefusalOf(const SyslogExporterCfg& cfg);
  // Renders the enclosure's message, an empty text included, and sends it (UDP) or adds its
  // frame to the send batch (TCP, TLS; connecting first when not connected); success is always
  // true.
  boost::system::result<bool> Process();
  // The flush step: writes the send batch (connecting first when not connected).
  boost::system::result<void> Flush();
  // Bytes batched and not yet written (for tests).
  std::size_t BatchedBytes() const { return batch_.size(); }
  // After a successful Flush: the last messages handed over that the peer may not have yet
  // (rule 7); the feature keeps them uncommitted.
  std::size_t Unsettled() const {
    return acked_.size() + unsettled_.size() + batch_ends_.size();
  }
  // After a failed Process or Flush: how many of the messages handed over before it must be
  // handed over again (rule 7), the oldest first; 0 when nothing was lost.
  std::size_t TakenBack() const { return taken_back_; }
  // Messages written to a connection that broke and taken back to be sent again: the peer may
  // have them twice.
  std::uint64_t Resent() const { return resent_; }
  // Messages settled on the quiet rule (rule 7) that the peer has not shown it read since: a
  // connection that breaks now may have lost them.
  std::size_t QuietSettled() const { return quiet_settled_count_; }
  // Messages a broken connection may have lost since the feature started (counted in its
  // warnings).
  std::uint64_t MayBeLost() const { return may_be_lost_; }
  // A stop that is due makes the flush wait (bounded by the time-out) until the peer has
  // acknowledged what was written, so that a clean stop leaves nothing unacknowledged.
  void SetStopToken(std::stop_token stop) { stop_ = std::move(stop); }
  // Connects when not connected and sends one text (framed on TCP and TLS).
  boost::system::result<void> Send(std::string_view text);
  // Resolves the target and opens the connection. Errors: the resolver's, ExprtSyslogErr 3,
  // the socket's, asio::error::timed_out past the deadline, the TLS library's.
  boost::system::result<void> Connect();
  // Closes whatever is open (a TLS shutdown first, bounded by the deadline); never fails.
  void Close();
  // The feature ends for good (it was deleted): the close names the messages the server has
  // not been seen to read as possibly lost, for they cannot go again.
  void NothingGoesAgain() { goes_again_ = false; }
  // Called when the feature stops and goes on later: the messages written to the server that
  // it has not been seen to read past (they stay uncommitted) and those a broken connection
  // took back and were not written again. Should the feature be deleted before it goes on,
  // none of them is sent again; the feature keeps the count with its position so that the
  // deletion names them.
  std::size_t HeldUnread() const;
  // "server:port", as the warnings name the connection.
  std::string UnreadTarget() const;

  const SyslogExporterCfg& Config() const { return cfg_; }
  // The format of each compiled output part, in order (for tests).
  const std::vector<std::string>& PartFormats() const { return part_formats_; }
  bool Connected() const { return connected_; }
  // The effective deadline of one wait.
  std::int64_t TimeoutMs() const;

 private:
  struct Io;

  // Runs the private I/O context until `pending` no longer holds the pending sentinel or the
  // deadline passes; past it, cancels the TCP socket's operations, drains the context and
  // returns asio::error::timed_out. Otherwise the operation's own result.
  boost::system::error_code RunWithTimeout(boost::system::error_code& pending);
  // Builds the TLS client context from the settings.
  boost::system::error_code InitSslContext();
  boost::system::error_code ConnectSteps();
  boost::system::error_code WriteFramed(std::string_view text);
  void AppendFrame(std::string_view text);
  // Moves the oldest unacknowledged frames that the socket's unacknowledged bytes no longer
  // cover to the acknowledged ones (not without a TCP socket or when the queue cannot be read),
  // and settles the acknowledged frames the peer has read past (rule 7). Returns true when the
  // peer has stalled: bytes have waited for its acknowledgement for the time-out while it
  // acknowledged nothing.
  bool Settle();
  // Settle(); while a stop is due, also waits (at most the time-out) until the peer has
  // acknowledged every frame or ended the connection. Returns Settle's answer.
  bool SettleBeforeStop();
  // The most bytes the peer's system may hold unread: twice the largest receive window it
  // advertised on this connection, and never less than kMinReadPast.
  std::uint64_t ReadPastBound() const;
  // The connection's peer stalled: its frames are taken back and the flush fails as a write
  // that timed out.
  boost::system::error_code OnStall();
  // The connection is found broken (`broken`: a reset, an error, a time-out) or ended by the
  // peer: the frames it may have lost are taken back together with the batch, counted and
  // logged, and everything is closed; a broken one also names the quiet-settled frames it may
  // have lost. Returns false when nothing is taken back (the batch is kept for the next
  // connection).
  bool TakeBackLost(bool broken);
  // A flush that fails after TakeBackLost kept the batch: when that break settled frames, the
  // batch is taken back (TakenBack) so that the feature commits them (see the definition).
  void HandBatchBackAfterBreak();
  // Close() of a connection that is still up: names the frames the peer has not been seen to
  // read past, which go again (uncommitted) unless nothing goes again, and those the quiet rule
  // settled, which may be lost.
  void NameUnsettledAtClose();

  SyslogExporterCfg cfg_;
  std::vector<Formatter> parts_;
  std::vector<std::string> part_formats_;
  bool connected_ = false;
  std::string text_;                      // the message being rendered; keeps its capacity
  std::string batch_;                     // framed messages not yet written
  std::vector<std::size_t> batch_ends_;   // end offset of each frame in batch_
  // Sizes of the frames written and not acknowledged at the last look, oldest first.
  std::deque<std::size_t> unsettled_;
  std::size_t unsettled_bytes_ = 0;
  // A frame acknowledged and not yet settled: the peer's count of acknowledged bytes and the
  // time when it was seen acknowledged.
  struct AckedFrame {
    std::uint64_t mark = 0;
    std::chrono::steady_clock::time_point seen;
  };
  // Oldest first; all of them were written before the unacknowledged ones.
  std::deque<AckedFrame> acked_;
  // Frames settled on the quiet rule and not yet read past: the peer's count of acknowledged
  // bytes when they were seen acknowledged, and how many, oldest first.
  std::deque<std::pair<std::uint64_t, std::size_t>> quiet_settled_;
  std::size_t quiet_settled_count_ = 0;
  std::uint64_t may_be_lost_ = 0;
  std::chrono::milliseconds unread_risk_{0};
  // The connection's progress as last seen: the bytes the peer acknowledged, the largest
  // window it advertised, whether the system tells them, and since when bytes have waited for
  // an acknowledgement without any coming.
  std::uint64_t peer_acked_ = 0;
  std::uint64_t window_max_ = 0;
  std::optional<std::uint64_t> window_now_;  // the window it advertised last
  bool progress_known_ = false;
  std::optional<std::chrono::steady_clock::time_point> waiting_since_;
  std::size_t taken_back_ = 0;
  // Frames the last break's TakeBackLost settled (and the feature has not committed yet).
  std::size_t settled_at_break_ = 0;
  // Messages taken back from broken connections (logged as sent again) and not yet written
  // again; a feature that ends for good names them as possibly lost.
  std::size_t owed_again_ = 0;
  std::uint64_t resent_ = 0;
  bool goes_again_ = true;  // false once the feature ends for good
  std::stop_token stop_;
  std::unique_ptr<Io> io_;
};

}  // namespace feature

template <>
struct boost::system::is_error_code_enum<feature::ExprtSyslogErr> : std::true_type {};
