/*
 * Runs the accept loop of a listening socket and decides which connections may stay. StartAccept
 * waits for a client, accepts it under mutex_, passes it to HandleAccept and arms the next wait; a
 * failed accept goes through OnAcceptError and a timed retry instead. HandleAccept prunes the
 * list, applies the bounds and asks the derived class for the connection object. mutex_ guards the
 * acceptor, the timer, the list and stopped_, and it is not recursive, so methods that lock it are
 * called with it released. The TCP and TLS classes add only their setup and the kind of connection
 * they create.
 */
#include "web_ui/listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <sstream>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include "core/close_on_exec_socket.h"
#include "core/core_common.h"
#include "core/secret_refs.h"
#include "core/text.h"
#include "core/tls_context.h"

namespace ui {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using boost::system::system_error;

namespace {

// The code without Asio's source location, which would otherwise fill the logged text.
[[noreturn]] void Throw(const error_code& ec, const char* step) {
  throw system_error(error_code(ec.value(), ec.category()), step);
}

void ThrowIf(const error_code& ec, const char* step) {
  if (ec) Throw(ec, step);
}

}  // namespace

// ---- StreamInterface ----

StreamInterface::StreamInterface(asio::io_context& ioc, const char* tag,
                                 const std::string& local_ip, std::uint16_t port,
                                 RequestCallback callback, int adopted)
    : ioc_(ioc),
      tag_(tag),
      callback_(std::move(callback)),
      acceptor_(asio::make_strand(ioc)),
      retry_timer_(acceptor_.get_executor()) {
  error_code ec;
  if (adopted >= 0) {
    const int fd = adopted;
    adopted = -1;
    // An endpoint starts out sized for IPv4. Growing it to full capacity lets getsockname write an
    // address of either family, and the later resize cuts it to the length the system returned.
    local_endpoint_.resize(local_endpoint_.capacity());
    socklen_t length = static_cast<socklen_t>(local_endpoint_.capacity());
    if (::getsockname(fd, local_endpoint_.data(), &length) != 0) {
      // errno is saved before close, which may overwrite it.
      ec.assign(errno, boost::system::system_category());
      ::close(fd);
      ThrowIf(ec, "getsockname");
    }
    local_endpoint_.resize(length);
    acceptor_.assign(local_endpoint_.protocol(), fd, ec);
    // The acceptor owns the descriptor only after a successful assign; until then it has to be
    // closed here or it would leak.
    if (ec) ::close(fd);
    ThrowIf(ec, "assign");
    // The name comes from the socket's own address, since local_ip and port are not consulted on
    // this path.
    name_ = tag_ + '/' + local_endpoint_.address().to_string() + '/' +
            std::to_string(local_endpoint_.port());
    return;
  }
  const asio::ip::address address =
      asio::ip::make_address(local_ip.empty() ? std::string("0.0.0.0") : local_ip, ec);
  ThrowIf(ec, "make_address");
  const tcp::endpoint endpoint(address, port);
  core::OpenCloseOnExec(acceptor_, endpoint.protocol(), ec);  // no program we start keeps the port
  ThrowIf(ec, "open");
  // Must precede bind: it lets a restarted server bind a port whose earlier connections still
  // linger in TIME_WAIT.
  acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  ThrowIf(ec, "set_option");
  // "::" and "0.0.0.0" are separate listeners that may run side by side.
  if (address.is_v6()) {
    acceptor_.set_option(asio::ip::v6_only(true), ec);
    ThrowIf(ec, "set_option");
  }
  acceptor_.bind(endpoint, ec);
  ThrowIf(ec, "bind");
  acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  ThrowIf(ec, "listen");
  // With port 0 the system picks the port, so the bound endpoint is read back and the name shows
  // the real number. If that fails, the requested endpoint stands in.
  local_endpoint_ = acceptor_.local_endpoint(ec);
  if (ec) local_endpoint_ = endpoint;
  name_ = tag_ + '/' + address.to_string() + '/' + std::to_string(local_endpoint_.port());
}

// Stop takes mutex_ itself, so the lock for clearing the list is taken only after it returns.
StreamInterface::~StreamInterface() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    connections_.clear();
  }
  spdlog::debug("[Main] (Interface {}) Interface has been destroyed.", name_);
}

std::string StreamInterface::PeerText(const tcp::endpoint& peer) const {
  std::ostringstream text;
  text << tag_ << '/' << peer;
  return text.str();
}

// Counts connection objects still alive, including those that are closing, so the result can
// exceed the number MakeRoom counts as live.
std::size_t StreamInterface::ConnectionCount() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(connections_.begin(), connections_.end(),
                    [](const std::weak_ptr<StreamConnection>& c) { return !c.expired(); }));
}

// The pending wait holds a shared pointer to the listener, which therefore cannot be destroyed
// until the wait completes or is cancelled. shared_from_this also means that the listener must
// already be owned by a shared_ptr, so this cannot be called from a constructor.
void StreamInterface::StartAccept() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  // The client is accepted once it is there, with its descriptor close-on-exec from the start.
  acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](error_code ec) {
    // Each client gets a strand of its own rather than the acceptor's, so different connections
    // can run in parallel on the context's threads.
    tcp::socket socket(asio::make_strand(self->ioc_));
    {
      // Every acceptor call is made under mutex_ (Stop closes it from any thread).
      std::lock_guard lock(self->mutex_);
      // A wait that finished just before the acceptor was closed still reports success, so the
      // state is checked again under the lock before the acceptor is touched.
      if (!ec && (self->stopped_ || !self->acceptor_.is_open()))
        ec = asio::error::operation_aborted;
      if (!ec) socket = core::AcceptCloseOnExec(self->acceptor_, socket.get_executor(), nullptr, ec);
    }
    if (ec == asio::error::would_block) {  // the client left before the accept
      self->StartAccept();
      return;
    }
    if (!ec) {
      self->HandleAccept(std::move(socket));
      self->StartAccept();
      return;
    }
    // Closing the acceptor ends the loop here: nothing is armed again, and the handler's hold on
    // the listener goes away.
    if (ec == asio::error::operation_aborted) return;
    self->OnAcceptError(ec);
    self->RetryAccept();
  });
}

void StreamInterface::OnAcceptError(const error_code& ec) {
  // Without descriptors or memory every accept fails at once: one line per interval with the
  // count, not one per attempt.
  const bool shortage = ec == asio::error::no_descriptors ||
                        ec == boost::system::errc::too_many_files_open_in_system ||
                        ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // The default time point means that no shortage has been logged yet, so the first one always
  // gets a line. With a retry about every 100 ms and a 10 s interval, roughly 99 failures are then
  // counted silently before the next line reports them.
  if (shortage && accept_error_logged_ != std::chrono::steady_clock::time_point{} &&
      now - accept_error_logged_ < kAcceptLogInterval) {
    ++accept_errors_unlogged_;
    return;
  }
  if (shortage) accept_error_logged_ = now;
  // Other errors are logged every time. They also report and reset the pending count, but do not
  // restart the shortage interval.
  const std::size_t repeated = std::exchange(accept_errors_unlogged_, 0);
  if (repeated == 0) {
    spdlog::error("[Main] (Interface {}) Error ({}) has occurred: {}", name_, ec.value(),
                  core::ErrorMessage(ec));
  } else {
    spdlog::error("[Main] (Interface {}) Error ({}) has occurred: {} ({} more times since the "
                  "last line)",
                  name_, ec.value(), core::ErrorMessage(ec), repeated);
  }
}

void StreamInterface::RetryAccept() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  retry_timer_.expires_after(kAcceptPause);
  // If the timer has already fired when the listener stops, cancel no longer reaches this handler;
  // the stopped_ check in StartAccept ends the loop then.
  retry_timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec) self->StartAccept();
  });
}

void StreamInterface::HandleAccept(tcp::socket socket) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;  // accepted just before the listener stopped
  error_code ec;
  // Kept in a member because CreateConnection receives only the socket and reads the peer from
  // here, under the same lock. The error form does not throw when the client has already gone.
  peer_endpoint_ = socket.remote_endpoint(ec);
  if (spdlog::should_log(spdlog::level::trace))
    spdlog::trace("[Main] (Interface {}) New connection request from {}...", name_,
                  PeerText(peer_endpoint_).substr(tag_.size() + 1));
  // Removing entries keeps the others in order of acceptance. The scans below and in MakeRoom rely
  // on that: the first match is the oldest.
  connections_.remove_if([](const std::weak_ptr<StreamConnection>& weak) {
    const std::shared_ptr<StreamConnection> c = weak.lock();
    return !c || c->GetState() == StreamConnection::kClosed;
  });
  if (!MakeRoom(peer_endpoint_.address())) {
    // The same limiter serves the refusal, displacement and handshake messages, so they share its
    // limits for an address.
    if (reject_log_.Allow(peer_endpoint_.address()))
      spdlog::warn("[Main] (Interface {}) A client request from {} has been rejected. Maximum "
                   "number of connections has been reached.",
                   name_, PeerText(peer_endpoint_).substr(tag_.size() + 1));
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    return;
  }
  // Only TLS connections stay in the created state: until their handshake ends. The one ended
  // is the newcomer's address's own oldest when it has one: an address that keeps reopening
  // half-open connections then ends its own, not the handshake of another client that has
  // become the oldest behind its churn.
  std::size_t handshakes = 0;
  std::shared_ptr<StreamConnection> oldest_handshake;
  std::shared_ptr<StreamConnection> oldest_own_handshake;
  for (const std::weak_ptr<StreamConnection>& weak : connections_) {
    const std::shared_ptr<StreamConnection> c = weak.lock();
    if (!c || c->GetState() != StreamConnection::kCreated || c->CloseRequested()) continue;
    if (handshakes++ == 0) oldest_handshake = c;
    if (!oldest_own_handshake && c->Peer() == peer_endpoint_.address()) oldest_own_handshake = c;
  }
  if (oldest_own_handshake) oldest_handshake = std::move(oldest_own_handshake);
  // The newcomer is not in the list yet. With 100 handshakes counted, one is ended and the
  // newcomer takes its place, so the count returns to 100.
  if (handshakes >= kMaxHandshakes && oldest_handshake) {
    if (reject_log_.Allow(peer_endpoint_.address()))
      spdlog::info("[Main] (Interface {}) Maximum number of TLS handshakes under way has been "
                   "reached. The oldest one will be ended.",
                   name_);
    oldest_handshake->CloseLater();
  }
  // A failure costs only this client: the exception stops here, and the caller goes on to arm the
  // next accept.
  try {
    spdlog::trace("[Main] (Interface {}) Creating new connection...", name_);
    std::shared_ptr<StreamConnection> connection = CreateConnection(std::move(socket));
    // The list stores a weak pointer, so the local shared pointer keeps the connection alive until
    // Start has given it pending operations. If Start throws, the entry expires with its last
    // owner and a later accept removes it.
    connections_.push_back(connection);
    connection->Start();
    spdlog::trace("[Main] (Interface {}) Total connections: {}", name_, connections_.size());
  } catch (const std::exception& e) {
    spdlog::error("[Main] (Interface {}) Failed to create session for new client: {}", name_,
                  core::ExceptionMessage(e));
  }
  spdlog::trace("[Main] (Interface {}) Active connections: {}", name_, connections_.size());
}

bool StreamInterface::MakeRoom(const asio::ip::address& address) {
  // Connections already told to close are on their way out and count for neither bound; the
  // descriptors they still hold are bounded by the hard cap below.
  std::size_t live = 0;
  std::size_t of_address = 0;
  std::shared_ptr<StreamConnection> oldest_idle;
  std::shared_ptr<StreamConnection> oldest_idle_of_address;
  for (const std::weak_ptr<StreamConnection>& weak : connections_) {
    const std::shared_ptr<StreamConnection> c = weak.lock();
    // The comparison relies on the order of the state values: kClosing and whatever follows it
    // count as ending.
    if (!c || c->CloseRequested() || c->GetState() >= StreamConnection::kClosing) continue;
    ++live;
    const bool same = c->Peer() == address;
    if (same) ++of_address;
    // A connection with a request under way keeps it: only a waiting one is closed.
    if (c->Busy()) continue;
    if (!oldest_idle) oldest_idle = c;
    if (same && !oldest_idle_of_address) oldest_idle_of_address = c;
  }
  // Closed ones leave the list at the next accept after their close has run; a flood of
  // accepts faster than that must not pile them up without end.
  if (connections_.size() >= kMaxConnections + kMaxConnections / 4) return false;
  std::shared_ptr<StreamConnection> displaced;
  // The address bound is tested first. When both bounds are reached, closing one of the address's
  // own connections makes room under both, and no other client loses one.
  if (of_address >= kMaxPerAddress) {
    if (!oldest_idle_of_address) return false;
    displaced = std::move(oldest_idle_of_address);
    if (reject_log_.Allow(address))
      spdlog::info("[Main] (Interface {}) {} holds {} connections, the most one address may "
                   "hold. Its oldest idle connection will be closed.",
                   name_, address.to_string(), of_address);
  } else if (live >= kMaxConnections) {
    // Reached when every live connection is busy, so the newcomer is refused rather than a request
    // cut off.
    if (!oldest_idle) return false;
    displaced = std::move(oldest_idle);
    if (reject_log_.Allow(address))
      spdlog::info("[Main] (Interface {}) Maximum number of connections has been reached. The "
                   "oldest idle connection ({}) will be closed.",
                   name_, displaced->PeerText());
  }
  // Below both bounds nothing was chosen, and the newcomer is simply admitted.
  if (displaced) displaced->CloseIdleLater();
  return true;
}

// The lock keeps the acceptor from being closed between the check and the fcntl call. The caller
// owns the returned descriptor and must pass it on as adopted or close it. A handover has to call
// this before StopAccepting, after which it returns -1.
int StreamInterface::DuplicateSocket() {
  std::lock_guard lock(mutex_);
  if (stopped_ || !acceptor_.is_open()) return -1;
  return ::fcntl(acceptor_.native_handle(), F_DUPFD_CLOEXEC, 0);
}

void StreamInterface::StopAccepting() {
  std::lock_guard lock(mutex_);
  // Nothing sets stopped_ back to false, so a stopped listener cannot be started again; a new one
  // has to be made.
  stopped_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
}

// The answer is a snapshot: after StopAccepting no new connection joins the list, but an existing
// one may still receive another request once the lock is released.
bool StreamInterface::AnyBusy() {
  std::lock_guard lock(mutex_);
  for (const std::weak_ptr<StreamConnection>& weak : connections_)
    if (const auto connection = weak.lock(); connection && connection->Busy()) return true;
  return false;
}

// Does the work of StopAccepting and also closes the connections, holding mutex_ throughout in
// keeping with the lock order. The destructor calls it again, so a second call must stay harmless.
void StreamInterface::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
  for (const std::weak_ptr<StreamConnection>& weak : connections_)
    if (const auto connection = weak.lock()) connection->Close();
}

// ---- TcpInterface ----

TcpInterface::TcpInterface(asio::io_context& ioc, const std::string& local_ip, std::uint16_t port,
                           std::int64_t timeout_ms, RequestCallback callback, int adopted)
    : StreamInterface(ioc, "TCP", local_ip, port, std::move(callback), adopted),
      timeout_ms_(timeout_ms < 1 ? 5000 : timeout_ms) {
  // The base constructor is already listening at this point, but clients wait in the system's
  // queue until StartAccept is called.
  spdlog::info("[Main] (Interface {}) Interface for remote access.", Name());
}

std::shared_ptr<StreamConnection> TcpInterface::CreateConnection(tcp::socket socket) {
  // HandleAccept calls this with mutex_ held, which is why a plain integer is enough for the
  // counter.
  const std::uint64_t number = counter_++;
  return std::shared_ptr<TcpConnection>(new TcpConnection(std::move(socket), number,
                                                         PeerText(peer_endpoint_),
                                                         peer_endpoint_.address(), timeout_ms_,
                                                         callback_));
}

// ---- TlsInterface ----

TlsInterface::TlsInterface(asio::io_context& ioc, const std::string& local_ip, std::uint16_t port,
                           const TlsConfig& tls, RequestCallback callback, int adopted)
    : StreamInterface(ioc, "TLS", local_ip, port, std::move(callback), adopted), timeout_ms_(tls.timeout) {
  // The socket is already listening here. If any later step throws, the base destructor runs Stop
  // and closes it, an adopted one included.
  auto context = core::MakeSingleVersionTlsContext(core::TlsSide::kServer, tls.version);
  if (!context) Throw(context.error(), "context");
  context_ = std::move(*context);

  std::string file;
  // With no certificate configured, file stays empty and LoadCertificate throws EINVAL before the
  // key is looked at.
  if (!tls.certificate.empty()) {
    auto path = core::GetCertificateFile(tls.certificate);
    if (!path) {
      spdlog::error("[Main] (Interface {}) Failed to load certificate from file: {}. Error {}: {}",
                    Name(), tls.certificate, path.error().value(),
                    core::ErrorMessage(path.error()));
      Throw(path.error(), "certificate");
    }
    file = core::AnsiToUtf8(path->native());
  }
  // One file supplies both, so it has to contain the certificate chain as well as the private key.
  LoadCertificate(file);
  // Secret references are resolved here, once; the text is wiped when the key is read.
  LoadPrivateKey(file, core::ReadSecret(tls.private_key_pwd));
  spdlog::info("[Main] (Interface {}) Interface for remote access.", Name());
}

void TlsInterface::LoadCertificate(const std::string& path) {
  if (path.empty()) {
    spdlog::error("[Main] (Interface {}) Path to the certificate is not set.", Name());
    throw system_error(error_code(EINVAL, boost::system::system_category()), "certificate");
  }
  spdlog::debug("[Main] (Interface {}) Loading certificate from: {}", Name(), path);
  // The loader returns an error code instead of throwing. The path and reason are logged here
  // because the exception carries only the code and the step name.
  if (const error_code ec = core::UseCertificateChainFile(*context_, path)) {
    spdlog::error("[Main] (Interface {}) Failed to load certificate from file: {}. Error {}: {}",
                  Name(), path, ec.value(), core::ErrorMessage(ec));
    Throw(ec, "certificate");
  }
}

void TlsInterface::LoadPrivateKey(const std::string& path, std::string password) {
  if (path.empty()) {
    spdlog::error("[Main] (Interface {}) Path to the private key is not set.", Name());
    throw system_error(error_code(EINVAL, boost::system::system_category()), "private key");
  }
  spdlog::debug("[Main] (Interface {}) Loading private key from file: {}", Name(), path);
  // The password is moved on rather than copied, so this function leaves no second copy of the
  // text behind.
  if (const error_code ec = core::UsePrivateKeyFile(*context_, path, std::move(password))) {
    spdlog::error("[Main] (Interface {}) Failed to load private key from: {}. Error {}: {}", Name(),
                  path, ec.value(), core::ErrorMessage(ec));
    Throw(ec, "private key");
  }
}

std::shared_ptr<StreamConnection> TlsInterface::CreateConnection(tcp::socket socket) {
  const std::uint64_t number = counter_++;
  // handshake_log_ is shared by all connections of this listener, so repeated failures from one
  // address are counted together even though each comes on a new connection.
  return std::shared_ptr<TlsConnection>(new TlsConnection(std::move(socket), *context_, number,
                                                         PeerText(peer_endpoint_),
                                                         peer_endpoint_.address(), timeout_ms_,
                                                         callback_, handshake_log_));
}

}  // namespace ui
