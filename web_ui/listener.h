#pragma once
// The web server's listeners: one acceptor on a TCP endpoint, plain or TLS, and the list of the
// connections it accepted. Each listener runs on its own strand of the web server's I/O
// context. Lock order: a listener's mutex before a connection's, never the reverse.
// Connections are made with `new`, not make_shared, so that the list's weak pointers do not
// keep an ended connection's memory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/log_limiter.h"
#include "web_ui/connection.h"
#include "web_ui/server_config.h"

namespace ui {

class StreamInterface : public std::enable_shared_from_this<StreamInterface> {
 public:
  // Bounds of one listener, counted at each accept over the connections not yet ending:
  // - one source address holds at most kMaxPerAddress connections: a further one from it
  //   closes that address's oldest idle connection (no request under way), so no single
  //   client, however fast it reopens what is closed, takes more than this share;
  // - at kMaxConnections in all, the oldest idle connection of any address is closed to make
  //   room for the newcomer;
  // - a newcomer is refused only when every connection it would displace has a request under
  //   way;
  // - beyond kMaxHandshakes TLS handshakes under way, the oldest one is ended, so half-open
  //   handshakes cannot hold the listener while a real client's handshake, which takes
  //   milliseconds, still gets through.
  static constexpr std::size_t kMaxConnections = 1000;
  static constexpr std::size_t kMaxPerAddress = 100;
  static constexpr std::size_t kMaxHandshakes = 100;
  // After an accept that failed for want of descriptors (or memory): the pause before the next
  // one, and the interval of the line that says so.
  static constexpr std::chrono::milliseconds kAcceptPause{100};
  static constexpr std::chrono::seconds kAcceptLogInterval{10};

  virtual ~StreamInterface();
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;

  // Arms one asynchronous accept; each accepted client arms the next.
  void StartAccept();
  // Closes the acceptor and every connection. Not while the I/O context runs on other threads.
  void Stop();
  // Closes the acceptor only; the connections go on. Any thread.
  void StopAccepting();
  // True while a connection holds a request whose reply has not been written yet. Any thread.
  bool AnyBusy();

  // "TCP/0.0.0.0/8005": the protocol tag, the local address and the bound port.
  const std::string& Name() const noexcept { return name_; }
  std::uint16_t LocalPort() const noexcept { return local_endpoint_.port(); }
  const boost::asio::ip::tcp::endpoint& LocalEndpoint() const noexcept { return local_endpoint_; }
  // A second descriptor of the listening socket (close-on-exec), for the listener that takes
  // over this one's address and port: the socket goes on listening when this one closes its
  // own. -1 when stopped or when the system gives none. Any thread.
  int DuplicateSocket();
  std::size_t ConnectionCount();

 protected:
  // Opens, binds and listens; throws boost::system::system_error naming the failed step
  // ("open", "set_option", "bind" or "listen"). An empty address means "0.0.0.0"; an address
  // that is not an IP literal throws. With `adopted` (a descriptor of a socket that already
  // listens on that address and port, from DuplicateSocket) the listener takes that socket
  // over instead, and owns the descriptor even when it throws.
  StreamInterface(boost::asio::io_context& ioc, const char* tag, const std::string& local_ip,
                  std::uint16_t port, RequestCallback callback, int adopted = -1);

  virtual std::shared_ptr<StreamConnection> CreateConnection(
      boost::asio::ip::tcp::socket socket) = 0;

  // "TCP/" or "TLS/" and the peer as Asio writes it (a.b.c.d:port, [v6]:port).
  std::string PeerText(const boost::asio::ip::tcp::endpoint& peer) const;

  boost::asio::io_context& ioc_;
  const std::string tag_;
  RequestCallback callback_;
  std::uint64_t counter_ = 0;  // the number of the next connection
  boost::asio::ip::tcp::endpoint peer_endpoint_;

 private:
  void HandleAccept(boost::asio::ip::tcp::socket socket);
  // Makes room for a newcomer from `address` by the bounds above (closing an idle connection
  // when one is due); false when it must be refused. Under mutex_.
  bool MakeRoom(const boost::asio::ip::address& address);
  void OnAcceptError(const boost::system::error_code& ec);
  void RetryAccept();

  boost::asio::ip::tcp::endpoint local_endpoint_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Spaces out accepts that fail at once (no descriptors left), so they do not spin.
  boost::asio::steady_timer retry_timer_;
  std::mutex mutex_;
  // Weak: a connection lives while its pending operations hold it, so one that has ended is
  // freed at once (and a burst's memory can go back to the system), not at the next accept.
  std::list<std::weak_ptr<StreamConnection>> connections_;
  bool stopped_ = false;
  std::string name_;
  // Accept failures for want of a resource: logged once per kAcceptLogInterval with a count.
  std::chrono::steady_clock::time_point accept_error_logged_{};
  std::size_t accept_errors_unlogged_ = 0;
  core::LogLimiter reject_log_{core::LogLimiter::Limits{}, "[Main]"};
};

class TcpInterface final : public StreamInterface {
 public:
  // `timeout_ms` below 1 means 5000.
  TcpInterface(boost::asio::io_context& ioc, const std::string& local_ip, std::uint16_t port,
               std::int64_t timeout_ms, RequestCallback callback, int adopted = -1);

 private:
  std::shared_ptr<StreamConnection> CreateConnection(boost::asio::ip::tcp::socket socket) override;

  std::int64_t timeout_ms_;
};

class TlsInterface final : public StreamInterface {
 public:
  // Also throws when the TLS context, the certificate chain or the private key cannot be set
  // up; the chain and the key come from the store's file of `tls.certificate`.
  TlsInterface(boost::asio::io_context& ioc, const std::string& local_ip, std::uint16_t port,
               const TlsConfig& tls, RequestCallback callback, int adopted = -1);

 private:
  std::shared_ptr<StreamConnection> CreateConnection(boost::asio::ip::tcp::socket socket) override;
  void LoadCertificate(const std::string& path);
  void LoadPrivateKey(const std::string& path, std::string password);

  std::unique_ptr<boost::asio::ssl::context> context_;
  std::int64_t timeout_ms_;
  // A client failing handshakes in a loop must not flood the log: a few lines per address.
  std::shared_ptr<core::LogLimiter> handshake_log_ =
      std::make_shared<core::LogLimiter>(core::LogLimiter::Limits{}, "[Main]");
};

}  // namespace ui
