#include "features/exprt_syslog.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "core/close_on_exec_socket.h"
#include "core/core_common.h"
#include "core/http_exchange.h"
#include "core/secret_refs.h"
#include "core/tls_context.h"
#include "core/waits.h"
#include "features/detail_tcp_progress.h"
#include "features/exprt_http.h"
#include "features/feature_syslog_cfg_json.h"
#include "syslog/enclosure.h"

namespace feature {

namespace asio = boost::asio;
namespace json = boost::json;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

namespace {

constexpr std::int64_t kDefaultTimeoutMs = 2000;
// A longer wait only guards against arithmetic overflow of the deadline; nobody waits a day.
constexpr std::int64_t kLongestTimeoutMs = 24LL * 3600 * 1000;

class ExprtSyslogErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "Forward to Syslog"; }
  std::string message(int ev) const override {
    switch (static_cast<ExprtSyslogErr>(ev)) {
      case ExprtSyslogErr::BlankServer:
        return "Target server is blank.";
      case ExprtSyslogErr::ZeroPort:
        return "Target port is set to 0.";
      case ExprtSyslogErr::NotResolved:
        return "Failed to resolve target server address.";
      case ExprtSyslogErr::BlankTemplate:
        return "Message template is blank.";
      case ExprtSyslogErr::InvalidFilter:
        return "Invalid filter.";
      case ExprtSyslogErr::ConnectionClosed:
        return "The server closed the connection.";
    }
    return "Unknown";
  }
};

// What an operation's result holds until its handler has run. A category of its own, so that
// no result of a real operation can look like it.
class PendingCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "pending"; }
  std::string message(int) const override { return "Operation in progress."; }
};

error_code Pending() {
  static const PendingCatImpl category;
  return {1, category};
}

void SetSocketTimeout(int fd, int option, std::int64_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);  // a failure costs nothing
}

// Whether the server has ended a stream connection (its end-of-stream has arrived, or the
// connection failed). A syslog server never sends anything of its own (TLS records aside), so
// this is the only news the socket can hold. Writing into such a connection would succeed once
// and lose that message when the reset comes back.
bool PeerHasClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Bytes written to the socket that its peer has not acknowledged yet; nullopt when unknown.
std::optional<std::size_t> UnacknowledgedBytes(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

// Whether the kernel still keeps the connection's send queue, so that its count of bytes not
// acknowledged is true: after a reset or a time-out of the connection it is gone.
bool SendQueueKept(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
         info.tcpi_state != TCP_CLOSE;
}

const char* TlsVersionName(std::int32_t version) { return version == 11 ? "TLS 1.1" : "TLS 1.0"; }

}  // namespace

const boost::system::error_category& ExprtSyslogErrCat() noexcept {
  static const ExprtSyslogErrCatImpl category;
  return category;
}

// The sockets, TLS context and stream of one connection, and the I/O context their waits run
// on. Members are released in the order Close names, never by declaration order alone.
struct ExprtSyslog::Io {
  asio::io_context ioc{1};
  std::unique_ptr<udp::socket> udp_socket;
  std::unique_ptr<tcp::socket> tcp_socket;
  std::unique_ptr<ssl::context> context;
  std::unique_ptr<ssl::stream<tcp::socket&>> tls;
  bool handshaken = false;
};

ExprtSyslog::ExprtSyslog() : io_(std::make_unique<Io>()) {}

ExprtSyslog::~ExprtSyslog() { Close(); }

std::int64_t ExprtSyslog::TimeoutMs() const {
  if (cfg_.tls.timeout < 1) return kDefaultTimeoutMs;
  return std::min(cfg_.tls.timeout, kLongestTimeoutMs);
}

std::optional<StartRefusal> ExprtSyslog::StartRefusalOf(const SyslogExporterCfg& cfg) {
  if (cfg.server.empty()) return StartRefusal{"server", ExprtSyslogErr::BlankServer};
  if (cfg.port == 0) return StartRefusal{"port", ExprtSyslogErr::ZeroPort};
  // Format 1 to 3 are built in; any other takes the formatters.
  if ((cfg.format_type < 1 || cfg.format_type > 3) && cfg.formatters.empty())
    return StartRefusal{"formatters", ExprtSyslogErr::BlankTemplate};
  return std::nullopt;
}

boost::system::result<void> ExprtSyslog::Init(const json::value& exp,
                                              syslog::Enclosure& enclosure) {
  cfg_ = json::value_to<SyslogExporterCfg>(exp);
  unread_risk_ = core::Wait(core::WaitId::ForwardUnreadRisk);
  if (auto refusal = StartRefusalOf(cfg_)) return refusal->why;

  std::vector<FmtPart> parts;
  switch (cfg_.format_type) {
    case 1:
      parts = {{"", std::string(kSyslogRfc5424Template)}};
      break;
    case 2:
      parts = {{"", std::string(kSyslogRfc5424OriginTemplate)}};
      break;
    case 3:
      parts = {{"", std::string(kSyslogRawTemplate)}};
      break;
    default:
      parts = cfg_.formatters;
      break;
  }
  if (parts.empty()) return error_code(ExprtSyslogErr::BlankTemplate);

  parts_.clear();
  part_formats_.clear();
  for (const FmtPart& part : parts) {
    try {
      syslog::Printer printer(part.format, enclosure);
      auto filter = syslog::FilterExpr::Compile(part.filter, enclosure);
      if (!filter) return error_code(ExprtSyslogErr::InvalidFilter);
      parts_.push_back(Formatter{std::move(*filter), std::move(printer)});
      part_formats_.push_back(part.format);
    } catch (const std::exception&) {
      return error_code(ExprtSyslogErr::InvalidFilter);
    }
  }

  if (cfg_.protocol == SyslogProtocol::Tls) {
    if (!cfg_.tls.verify_peer)
      spdlog::warn(
          "[Syslog exporter] TLS to {}:{} does not verify the server's certificate "
          "(verify_peer is off): anyone on the path can read the forwarded messages.",
          cfg_.server, cfg_.port);
    if (cfg_.tls.version == 10 || cfg_.tls.version == 11)
      spdlog::warn(
          "[Syslog exporter] {} to {}:{} is obsolete; its connections run at TLS library "
          "security level 0.",
          TlsVersionName(cfg_.tls.version), cfg_.server, cfg_.port);
  }
  return {};
}

boost::system::result<bool> ExprtSyslog::Process() {
  taken_back_ = 0;
  text_.clear();
  RenderParts(parts_, text_);
  if (cfg_.protocol == SyslogProtocol::Udp) {
    if (auto sent = Send(text_); !sent) return {boost::system::in_place_error, sent.error()};
    return true;
  }
  // A target that cannot be reached fails the message that wants to go there.
  if (!connected_) {
    if (auto connected = Connect(); !connected)
      return {boost::system::in_place_error, connected.error()};
  }
  // Written before this frame is added: a failure leaves this message out of the batch, so
  // its retry adds it once.
  if (!batch_.empty() && batch_.size() + text_.size() + 8 > kSendBatchBytes) {
    if (auto flushed = Flush(); !flushed) return {boost::system::in_place_error, flushed.error()};
  }
  AppendFrame(text_);
  return true;
}

void ExprtSyslog::AppendFrame(std::string_view text) {
  if (cfg_.octet_count) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, text.size());
    batch_.append(digits, end);
    batch_ += ' ';
    batch_ += text;
  } else {
    batch_ += text;
    if (cfg_.separator.empty()) {
      batch_ += '\0';
    } else {
      batch_ += cfg_.separator;
    }
  }
  batch_ends_.push_back(batch_.size());
}

boost::system::result<void> ExprtSyslog::Flush() {
  taken_back_ = 0;
  settled_at_break_ = 0;
  if (connected_ && io_->tcp_socket && PeerHasClosed(io_->tcp_socket->native_handle()) &&
      TakeBackLost(!SendQueueKept(io_->tcp_socket->native_handle())))
    return error_code(ExprtSyslogErr::ConnectionClosed);
  if (batch_.empty()) {
    // An idle feature's flush: what the peer acknowledged since is settled.
    if (SettleBeforeStop()) return OnStall();
    return {};
  }
  if (!connected_) {
    if (auto connected = Connect(); !connected) {
      HandBatchBackAfterBreak();
      return connected;
    }
  }
  // On the private context under the deadline, as a single message's write.
  error_code pending = Pending();
  std::size_t written = 0;
  auto done = [&pending, &written](error_code ec, std::size_t n) {
    pending = ec;
    written = n;
  };
  if (io_->tls)
    asio::async_write(*io_->tls, asio::buffer(batch_), done);
  else
    asio::async_write(*io_->tcp_socket, asio::buffer(batch_), done);
  const error_code ec = RunWithTimeout(pending);
  // Frames wholly handed over are unsettled until the peer acknowledges them; from the first
  // frame that was not, the batch goes again, whole, on a new connection.
  const auto first_unsent = std::upper_bound(batch_ends_.begin(), batch_ends_.end(), written);
  std::size_t cut = 0;
  for (auto end = batch_ends_.begin(); end != first_unsent; ++end) {
    unsettled_.push_back(*end - cut);
    unsettled_bytes_ += *end - cut;
    cut = *end;
  }
  batch_.erase(0, cut);
  // The feature hands what a broken connection took back over first: the first frames written
  // since are those messages again.
  owed_again_ -= std::min<std::size_t>(
      owed_again_, static_cast<std::size_t>(first_unsent - batch_ends_.begin()));
  batch_ends_.erase(batch_ends_.begin(), first_unsent);
  for (std::size_t& end : batch_ends_) end -= cut;
  if (ec) {
    if (!TakeBackLost(true)) HandBatchBackAfterBreak();
    return ec;
  }
  if (SettleBeforeStop()) return OnStall();
  return {};
}

void ExprtSyslog::HandBatchBackAfterBreak() {
  // The feature commits only after a flush that succeeds. Frames the break settled (read past,
  // or quiet for the settle wait) would stay uncommitted while this flush keeps failing, and a
  // stop meanwhile would send them again uncounted: the batch goes back instead, so that the
  // feature's flush of what is left, now nothing, commits them. The batch was never written and
  // is rendered again on its next read.
  if (settled_at_break_ == 0) return;
  settled_at_break_ = 0;
  taken_back_ += batch_ends_.size();
  batch_.clear();
  batch_ends_.clear();
}

error_code ExprtSyslog::OnStall() {
  spdlog::warn(
      "[Syslog exporter] {}:{} has acknowledged nothing for {} ms while data waited for it: the "
      "connection is taken as a write that timed out.",
      cfg_.server, cfg_.port, TimeoutMs());
  TakeBackLost(true);
  return asio::error::timed_out;
}

bool ExprtSyslog::SettleBeforeStop() {
  bool stalled = Settle();
  if (!stop_.stop_requested() || !io_->tcp_socket) return stalled;
  // A clean stop: the commit that follows covers what the peer acknowledges meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs());
  while (!unsettled_.empty() && !stalled && std::chrono::steady_clock::now() < deadline &&
         !PeerHasClosed(io_->tcp_socket->native_handle())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stalled = Settle();
  }
  // An acknowledgement proves nothing about the peer's program, and neither does our own clean
  // stop: what it has not been seen to read past stays unsettled, goes uncommitted and is sent
  // again when the feature goes on (Close names it).
  return stalled;
}

std::uint64_t ExprtSyslog::ReadPastBound() const {
  return std::max<std::uint64_t>(2 * window_max_, kMinReadPast);
}

bool ExprtSyslog::Settle() {
  const auto now = std::chrono::steady_clock::now();
  if (!io_->tcp_socket || !io_->tcp_socket->is_open()) return false;
  const int fd = io_->tcp_socket->native_handle();
  const std::optional<std::size_t> queued = UnacknowledgedBytes(fd);
  const std::optional<detail::TcpProgress> progress = detail::ReadTcpProgress(fd);
  progress_known_ = progress.has_value();
  if (progress && !progress->open) return false;  // the queue is gone: nothing can be told
  if (progress) {
    window_now_.reset();
    if (progress->peer_window) {
      window_now_ = *progress->peer_window;
      window_max_ = std::max<std::uint64_t>(window_max_, *progress->peer_window);
    }
    if (progress->bytes_acked != peer_acked_) {
      peer_acked_ = progress->bytes_acked;
      waiting_since_.reset();
    }
  }
  if (!unsettled_.empty() && queued) {
    // The queue holds the newest bytes written: the frames behind its start are acknowledged.
    while (!unsettled_.empty() && unsettled_bytes_ - unsettled_.front() >= *queued) {
      unsettled_bytes_ -= unsettled_.front();
      unsettled_.pop_front();
      acked_.push_back({peer_acked_, now});
    }
  }
  // Read past: the peer acknowledged more after the frame than its system can hold unread. Or
  // read: the wait has passed and the peer's window is as open as it has been on the
  // connection, so its buffer holds nothing unread (a quiet connection's last frames).
  const std::uint64_t bound = ReadPastBound();
  const bool window_open = !window_now_ || *window_now_ + kWindowSlack >= window_max_;
  while (!acked_.empty()) {
    const AckedFrame& frame = acked_.front();
    const bool read_past = progress_known_ && peer_acked_ - frame.mark >= bound;
    if (!read_past && (now - frame.seen < unread_risk_ || (progress_known_ && !window_open)))
      break;
    // Settled on the quiet rule: remembered until the peer reads past it. Without the
    // system's count nothing could ever show that, and nothing is remembered.
    if (!read_past && progress_known_) {
      if (quiet_settled_.empty() || quiet_settled_.back().first != frame.mark)
        quiet_settled_.emplace_back(frame.mark, 0);
      ++quiet_settled_.back().second;
      ++quiet_settled_count_;
    }
    acked_.pop_front();
  }
  while (!quiet_settled_.empty() && peer_acked_ - quiet_settled_.front().first >= bound) {
    quiet_settled_count_ -= quiet_settled_.front().second;
    quiet_settled_.pop_front();
  }
  if (!progress_known_ || !queued || *queued == 0) {
    waiting_since_.reset();
    return false;
  }
  if (!waiting_since_) {
    waiting_since_ = now;
    return false;
  }
  return now - *waiting_since_ >= std::chrono::milliseconds(TimeoutMs());
}

bool ExprtSyslog::TakeBackLost(bool broken) {
  // While the kernel keeps the send queue (the peer ended its side, a write timed out) its
  // count is true up to the end; after a reset the frames unacknowledged at the last look
  // count. What the peer's system acknowledged and its program has not been seen to read past
  // goes again too, whatever the end: a reset may have dropped it unread, a write that timed
  // out leaves it with a program that does not read, and a server that ends its stream in
  // order may still discard what its stop could not read.
  const std::size_t open_frames = acked_.size() + unsettled_.size();
  if (io_->tcp_socket && io_->tcp_socket->is_open() &&
      SendQueueKept(io_->tcp_socket->native_handle()))
    Settle();
  settled_at_break_ += open_frames - (acked_.size() + unsettled_.size());
  if (broken && quiet_settled_count_ != 0) {
    may_be_lost_ += quiet_settled_count_;
    spdlog::warn(
        "[Syslog exporter] The connection to {}:{} broke while its server may still have held "
        "unread the last messages taken as delivered (acknowledged, then quiet for the settle "
        "wait): up to {} message(s) may be lost; they cannot be sent again ({} may have been "
        "lost since the feature started).",
        cfg_.server, cfg_.port, quiet_settled_count_, may_be_lost_);
  }
  const std::size_t lost = acked_.size() + unsettled_.size();
  acked_.clear();  // named here, not again by Close
  unsettled_.clear();
  unsettled_bytes_ = 0;
  quiet_settled_.clear();
  quiet_settled_count_ = 0;
  if (lost == 0) {
    Close();
    return false;
  }
  taken_back_ = lost + batch_ends_.size();
  resent_ += lost;
  owed_again_ += lost;
  spdlog::warn(
      "[Syslog exporter] The connection to {}:{} ended before the server acknowledged the last "
      "{} message(s) written to it, or with a reset that may have dropped them unread; they are "
      "sent again and may arrive twice ({} sent again since the feature started).",
      cfg_.server, cfg_.port, lost, resent_);
  batch_.clear();
  batch_ends_.clear();
  Close();
  return true;
}

boost::system::result<void> ExprtSyslog::Send(std::string_view text) {
  if (connected_ && io_->tcp_socket && PeerHasClosed(io_->tcp_socket->native_handle())) Close();
  if (!connected_) {
    if (auto connected = Connect(); !connected) return connected;
  }
  error_code ec;
  if (cfg_.protocol == SyslogProtocol::Udp) {
    io_->udp_socket->send(asio::buffer(text.data(), text.size()), 0, ec);
  } else {
    ec = WriteFramed(text);
  }
  if (ec) {
    Close();
    return ec;
  }
  return {};
}

error_code ExprtSyslog::WriteFramed(std::string_view text) {
  static constexpr char kNul = '\0';
  std::string prefix;
  std::string_view trailer;
  if (cfg_.octet_count) {
    prefix = std::to_string(text.size()) + ' ';
  } else {
    trailer = cfg_.separator.empty() ? std::string_view(&kNul, 1) : cfg_.separator;
  }
  const std::array<asio::const_buffer, 3> pieces{asio::buffer(prefix),
                                                 asio::buffer(text.data(), text.size()),
                                                 asio::buffer(trailer.data(), trailer.size())};
  // The write runs on the private context under the deadline: Asio keeps its sockets
  // non-blocking, so a blocking write would ignore the socket's send time-out.
  error_code pending = Pending();
  auto done = [&pending](error_code ec, std::size_t) { pending = ec; };
  if (io_->tls)
    asio::async_write(*io_->tls, pieces, done);
  else
    asio::async_write(*io_->tcp_socket, pieces, done);
  return RunWithTimeout(pending);
}

boost::system::result<void> ExprtSyslog::Connect() {
  const error_code ec = ConnectSteps();
  if (ec) {
    Close();  // nothing is open yet after a resolver error: then this only clears the flag
    return ec;
  }
  connected_ = true;
  return {};
}

error_code ExprtSyslog::ConnectSteps() {
  const std::string service = std::to_string(cfg_.port);
  error_code ec;
  asio::ip::address local;
  // Bounded by the send's own time-out: a DNS server that does not answer must not hold the
  // feature (and its stop) for the resolver's own minutes.
  const auto found =
      core::ResolveWithin(cfg_.server, service, std::chrono::milliseconds(TimeoutMs()));
  if (!found) return found.error();
  if (found->empty()) return ExprtSyslogErr::NotResolved;
  const tcp::endpoint first = found->front();  // the first address only
  if (cfg_.protocol == SyslogProtocol::Udp) {
    const udp::endpoint target(first.address(), first.port());
    io_->udp_socket = std::make_unique<udp::socket>(io_->ioc);
    core::OpenCloseOnExec(*io_->udp_socket, target.protocol(), ec);
    if (ec) return ec;
    if (!cfg_.local_ip.empty()) {
      local = asio::ip::make_address(cfg_.local_ip, ec);
      if (ec) return ec;
      io_->udp_socket->bind(udp::endpoint(local, 0), ec);
      if (ec) return ec;
    }
    io_->udp_socket->connect(target, ec);
    return ec;
  }

  const tcp::endpoint target = first;
  io_->tcp_socket = std::make_unique<tcp::socket>(io_->ioc);
  core::OpenCloseOnExec(*io_->tcp_socket, target.protocol(), ec);
  if (ec) return ec;
  io_->tcp_socket->set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) return ec;
  if (!cfg_.local_ip.empty()) {
    local = asio::ip::make_address(cfg_.local_ip, ec);
    if (ec) return ec;
    io_->tcp_socket->bind(tcp::endpoint(local, 0), ec);
    if (ec) return ec;
  }
  SetSocketTimeout(io_->tcp_socket->native_handle(), SO_RCVTIMEO, TimeoutMs());
  SetSocketTimeout(io_->tcp_socket->native_handle(), SO_SNDTIMEO, TimeoutMs());
  error_code pending = Pending();
  io_->tcp_socket->async_connect(target, [&pending](error_code result) { pending = result; });
  if ((ec = RunWithTimeout(pending))) return ec;
  if (cfg_.protocol != SyslogProtocol::Tls) return {};

  if ((ec = InitSslContext())) return ec;
  io_->tls = std::make_unique<ssl::stream<tcp::socket&>>(*io_->tcp_socket, *io_->context);
  io_->handshaken = false;
  // No server name indication for an address literal; with verify_peer the server's own
  // certificate must name the host (or carry the address), on top of the chain check.
  if ((ec = core::PrepareTlsServerName(io_->tls->native_handle(), cfg_.server, cfg_.tls.verify_peer)))
    return ec;
  pending = Pending();
  io_->tls->async_handshake(ssl::stream_base::client,
                            [&pending](error_code result) { pending = result; });
  if ((ec = RunWithTimeout(pending))) return ec;
  io_->handshaken = true;
  return {};
}

error_code ExprtSyslog::RunWithTimeout(error_code& pending) {
  asio::io_context& ioc = io_->ioc;
  ioc.restart();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs());
  while (pending == Pending()) {
    if (ioc.run_one_until(deadline) == 0) break;
  }
  if (pending != Pending()) return pending;
  // Past the deadline: the operation's handler must still run before `pending` goes away.
  error_code ignored;
  if (io_->tcp_socket) io_->tcp_socket->cancel(ignored);
  ioc.restart();
  ioc.run();
  return asio::error::timed_out;
}

error_code ExprtSyslog::InitSslContext() {
  const TlsClientCfg& tls = cfg_.tls;
  io_->context.reset();
  auto made = core::MakeSingleVersionTlsContext(core::TlsSide::kClient, tls.version);
  if (!made) return made.error();
  std::unique_ptr<ssl::context> context = std::move(*made);
  SSL_CTX* handle = context->native_handle();
  if (tls.version == 10 || tls.version == 11) {
    // The library refuses these versions at its default security level.
    const int pinned = tls.version == 11 ? TLS1_1_VERSION : TLS1_VERSION;
    if (SSL_CTX_set_min_proto_version(handle, pinned) != 1 ||
        SSL_CTX_set_max_proto_version(handle, pinned) != 1)
      return core::TakeTlsError();
    SSL_CTX_set_security_level(handle, 0);
  }
  error_code ec;
  context->set_verify_mode(tls.verify_peer ? ssl::verify_peer : ssl::verify_none, ec);
  if (ec) return ec;
  if (tls.verify_peer) {
    LoadSystemCertificates(*context);
    if (!tls.ca_certificate.empty()) {
      auto file = core::GetCaCertificateFile(tls.ca_certificate);
      if (!file) return file.error();
      context->load_verify_file(file->string(), ec);
      if (ec) return ec;
    }
  }
  if (tls.default_workarounds) context->set_options(ssl::context::default_workarounds, ec);
  if (!tls.certificate.empty()) {
    auto file = core::GetCertificateFile(tls.certificate);
    if (!file) return file.error();
    if ((ec = core::UseCertificateChainFile(*context, file->string()))) return ec;
    // The expanded password lives only for this call and is wiped by it.
    if ((ec = core::UsePrivateKeyFile(*context, file->string(),
                                      core::ReadSecret(tls.private_key_pwd))))
      return ec;
  }
  io_->context = std::move(context);
  return {};
}

std::size_t ExprtSyslog::HeldUnread() const {
  std::size_t held = owed_again_;
  if (io_->tcp_socket && io_->tcp_socket->is_open()) held += acked_.size() + unsettled_.size();
  return held;
}

std::string ExprtSyslog::UnreadTarget() const {
  return fmt::format("{}:{}", cfg_.server, cfg_.port);
}

void ExprtSyslog::NameUnsettledAtClose() {
  if (!goes_again_ && owed_again_ != 0) {
    // Taken back from a connection that broke, logged as sent again, and not yet written
    // again: the feature is gone with them, so they never go again.
    const std::size_t lost = std::exchange(owed_again_, 0);
    may_be_lost_ += lost;
    spdlog::warn(
        "[Syslog exporter] The connection to {}:{} broke before {} message(s) taken back from it "
        "were sent again, and the feature is deleted: they cannot be sent again; up to {} "
        "message(s) may be lost should its server not have read them ({} may have been lost "
        "since the feature started).",
        cfg_.server, cfg_.port, lost, lost, may_be_lost_);
  }
  if (!io_->tcp_socket || !io_->tcp_socket->is_open()) return;
  // Our own close proves nothing about the peer: a server that hangs holds what its system
  // acknowledged unread, and a kill later drops it without a word reaching us.
  const std::size_t again = acked_.size() + unsettled_.size();
  if (!goes_again_) {
    // The feature is gone with its position: nothing is sent again.
    const std::size_t lost = again + quiet_settled_count_;
    if (lost == 0) return;
    may_be_lost_ += lost;
    spdlog::warn(
        "[Syslog exporter] The connection to {}:{} is closed while its server may still hold "
        "unread the last {} message(s) written to it, and the feature is deleted: they cannot "
        "be sent again; up to {} message(s) may be lost should it not read them ({} may have "
        "been lost since the feature started).",
        cfg_.server, cfg_.port, lost, lost, may_be_lost_);
    return;
  }
  if (again != 0) {
    resent_ += again;
    spdlog::warn(
        "[Syslog exporter] The connection to {}:{} is closed while its server has not been seen "
        "to read the last {} message(s) written to it; they stay uncommitted, are sent again "
        "when the feature goes on, and may arrive twice ({} sent again since the feature "
        "started).",
        cfg_.server, cfg_.port, again, resent_);
  }
  if (quiet_settled_count_ != 0) {
    may_be_lost_ += quiet_settled_count_;
    spdlog::warn(
        "[Syslog exporter] The connection to {}:{} is closed while its server may still hold "
        "unread the last messages taken as delivered (acknowledged, then quiet for the settle "
        "wait): up to {} message(s) may be lost should it not read them; they cannot be sent "
        "again ({} may have been lost since the feature started).",
        cfg_.server, cfg_.port, quiet_settled_count_, may_be_lost_);
  }
}

void ExprtSyslog::Close() {
  NameUnsettledAtClose();
  unsettled_.clear();
  unsettled_bytes_ = 0;
  acked_.clear();
  quiet_settled_.clear();
  quiet_settled_count_ = 0;
  peer_acked_ = 0;
  window_max_ = 0;
  window_now_.reset();
  waiting_since_.reset();
  // A connection that is gone (reset, timed out) takes no close notification.
  const bool gone = !io_->tcp_socket || !io_->tcp_socket->is_open() ||
                    !SendQueueKept(io_->tcp_socket->native_handle());
  if (io_->tls && io_->handshaken && !gone) {
    error_code pending = Pending();
    io_->tls->async_shutdown([&pending](error_code result) { pending = result; });
    const error_code ec = RunWithTimeout(pending);
    if (ec && ec != asio::error::timed_out && ec != asio::error::operation_aborted &&
        ec != asio::error::connection_reset && ec != asio::error::eof &&
        ec != ssl::error::stream_truncated)
      spdlog::warn("[Syslog exporter] TLS shutdown failed ({}): {}", ec.value(), ec.message());
  }
  io_->tls.reset();
  io_->handshaken = false;
  io_->context.reset();
  if (io_->tcp_socket && io_->tcp_socket->is_open()) {
    error_code ignored;
    io_->tcp_socket->shutdown(tcp::socket::shutdown_both, ignored);
  }
  io_->tcp_socket.reset();
  io_->udp_socket.reset();
  connected_ = false;
}

}  // namespace feature
