#pragma once
// One accepted client of the web server: reads one HTTP request at a time, hands it to the
// request callback, writes the reply and then waits for the next request or closes.
// Threads: every connection runs on its own strand of the web server's I/O context, so its
// completions never overlap; the reply may be given from any thread and is sent on that strand.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace core {
class LogLimiter;
}

namespace ui {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// Every reply carries it: a browser must not take a reply for another type than it says (a JSON
// body with markup inside for a page).
inline constexpr std::pair<std::string_view, std::string_view> kNoSniff{"X-Content-Type-Options",
                                                                        "nosniff"};

class StreamConnection;

// The way back for the reply to one request. Call it once, from any thread; the request it
// answers stays valid until then. A Reply destroyed without being called ends its connection
// without an answer, so a lost reply never leaves a client waiting.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<StreamConnection> connection)
      : connection_(std::move(connection)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void operator()(boost::beast::http::message_generator&& message);

 private:
  std::shared_ptr<StreamConnection> connection_;
};

// Called for every complete request with the connection number, the peer's address, the
// request and the way back for its reply. Runs on an I/O thread.
using RequestCallback =
    std::function<void(std::uint64_t connection, const boost::asio::ip::address& peer,
                       const Request& request, Reply reply)>;

class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
 public:
  enum State : std::int32_t { kCreated = 0, kConnected = 1, kClosing = 4, kClosed = 5 };

  virtual ~StreamConnection();
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;

  virtual void Recv() = 0;
  // Begins serving a just-accepted connection.
  virtual void Start() = 0;
  // Aborts whatever is pending; the connection then ends as a closing one.
  virtual void Close() = 0;
  // Close, on the connection's strand: for callers on other threads while the connection's
  // operations (a TLS handshake's own reads and writes) may be running. Any thread.
  virtual void CloseLater() = 0;
  // CloseLater for a connection chosen as idle by another thread: on the strand it is closed
  // only if it still has no request under way (one may have arrived meanwhile). Any thread.
  virtual void CloseIdleLater() = 0;
  virtual void Send(boost::beast::http::message_generator&& message) = 0;
  virtual void Shutdown() = 0;

  State GetState() const noexcept { return state_.load(); }
  // True once CloseLater was called, before the close has run.
  bool CloseRequested() const noexcept { return close_requested_.load(); }
  // True from a complete request until its reply is written (or the connection ends).
  bool Busy() const noexcept { return busy_.load(); }
  std::uint64_t Number() const noexcept { return number_; }
  const std::string& PeerText() const noexcept { return peer_text_; }
  const boost::asio::ip::address& Peer() const noexcept { return peer_; }

 protected:
  StreamConnection(std::uint64_t number, std::string peer_text, boost::asio::ip::address peer,
                   std::int64_t timeout_ms, RequestCallback callback);

  // Hands a reply given on any thread to the connection's strand.
  virtual void PostReply(boost::beast::http::message_generator&& message) = 0;
  // Ends the connection whose request was never answered.
  virtual void AbandonRequest() = 0;

  std::atomic<State> state_{kCreated};
  std::atomic<bool> busy_{false};
  std::atomic<bool> close_requested_{false};
  const std::uint64_t number_;
  const std::string peer_text_;
  const boost::asio::ip::address peer_;
  const std::chrono::milliseconds timeout_;
  RequestCallback callback_;
  boost::beast::flat_buffer buffer_;  // kept across requests: bytes after one begin the next
  Request request_;
  std::mutex mutex_;

  friend class Reply;
};

// The plain and TLS connections share everything but the stream and the start.
template <class Stream>
class BasicConnection : public StreamConnection {
 public:
  void Recv() override;
  void Close() override;
  void CloseLater() override;
  void CloseIdleLater() override;
  void Send(boost::beast::http::message_generator&& message) override;
  void Shutdown() override;

 protected:
  template <class... StreamArgs>
  BasicConnection(std::uint64_t number, std::string peer_text, boost::asio::ip::address peer,
                  std::int64_t timeout_ms, RequestCallback callback, StreamArgs&&... args);
  ~BasicConnection() override;

  void PostReply(boost::beast::http::message_generator&& message) override;
  void AbandonRequest() override;
  void EnterClosing();
  boost::beast::tcp_stream& Lowest();
  // After the header: the interim "100 Continue" when the client waits for it, then the body.
  void ReadBody();
  void OnReadError(const boost::system::error_code& ec);
  // Answers a request that could not be read with a bare `status` and "Connection: close",
  // then stops sending and reads (and drops) what the client still sends for a while before
  // closing, so that the client reads the answer instead of a reset.
  void RefuseRequest(boost::beast::http::status status);
  void Drain(std::shared_ptr<std::array<char, 16384>> scratch);
  // The time limit of one request (the wait for it and its reading). The stream's own expiry
  // closes the socket, which leaves no way to answer a client that stopped mid-way; this timer
  // cancels the read instead, so that such a client gets 408 before the close.
  void ArmReadTimer();
  void StopReadTimer();
  // True when the client has sent part of a request that is not complete yet.
  bool RequestStarted() const;

  Stream stream_;
  boost::asio::steady_timer read_timer_;
  std::uint64_t read_generation_ = 0;  // a fired wait of an earlier request does nothing
  bool read_timed_out_ = false;
  // The request being read; the header first, so that "Expect: 100-continue" is answered.
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::size_t header_bytes_ = 0;
};

class TcpConnection final : public BasicConnection<boost::beast::tcp_stream> {
 public:
  TcpConnection(boost::asio::ip::tcp::socket socket, std::uint64_t number, std::string peer_text,
                boost::asio::ip::address peer, std::int64_t timeout_ms, RequestCallback callback);
  void Start() override;
};

class TlsConnection final
    : public BasicConnection<boost::beast::ssl_stream<boost::beast::tcp_stream>> {
 public:
  // Failed handshakes are logged as `handshake_log` allows for the peer's address.
  TlsConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
                std::uint64_t number, std::string peer_text, boost::asio::ip::address peer,
                std::int64_t timeout_ms, RequestCallback callback,
                std::shared_ptr<core::LogLimiter> handshake_log);
  void Start() override;

 private:
  void Handshake();

  std::shared_ptr<core::LogLimiter> handshake_log_;
};

}  // namespace ui
