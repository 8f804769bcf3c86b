#include "web_ui/connection.h"

#include <algorithm>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <spdlog/spdlog.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/http/empty_body.hpp>

#include "core/log_limiter.h"
#include "core/session_memory.h"
#include "core/text.h"

namespace ui {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr std::int64_t kDefaultTimeoutMs = 5000;
// How long a refused client may go on sending before the connection closes under it.
constexpr std::chrono::milliseconds kMaxDrain{2000};

// The answer to a request that could not be read: 413 for a body over the limit, 431 for a
// header block over the limit, 400 for anything malformed or cut off; none when the client
// simply went away between requests or the read was aborted or timed out.
std::optional<http::status> RefusalOf(const error_code& ec) {
  // Only the parser's own errors are the request's fault; end_of_stream shares their
  // category and is told apart below.
  if (ec.category() != make_error_code(http::error::end_of_stream).category())
    return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::need_more:
    case http::error::need_buffer:
    case http::error::end_of_chunk:
    case http::error::stale_parser:
    case http::error::short_read:
      return std::nullopt;
    case http::error::body_limit:
      return http::status::payload_too_large;
    case http::error::header_limit:
    case http::error::buffer_overflow:
      return http::status::request_header_fields_too_large;
    default:
      return http::status::bad_request;
  }
}

}  // namespace

// ---- Reply ----

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (connection_) connection_->AbandonRequest();
    connection_ = std::move(other.connection_);
  }
  return *this;
}

Reply::~Reply() {
  if (connection_) connection_->AbandonRequest();
}

void Reply::operator()(http::message_generator&& message) {
  if (!connection_) return;  // answered already
  const std::shared_ptr<StreamConnection> connection = std::move(connection_);
  connection->PostReply(std::move(message));
}

// ---- StreamConnection ----

StreamConnection::StreamConnection(std::uint64_t number, std::string peer_text,
                                   asio::ip::address peer, std::int64_t timeout_ms,
                                   RequestCallback callback)
    : number_(number),
      peer_text_(std::move(peer_text)),
      peer_(std::move(peer)),
      timeout_(timeout_ms < 1 ? kDefaultTimeoutMs : timeout_ms),
      callback_(std::move(callback)) {
  core::SessionOpened();
  spdlog::trace("[Main] ({}) Connection has been created: {}", number_, peer_text_);
}

// A flood of connections leaves the allocator's heaps large and mostly free; the last one of a
// burst gives that memory back to the system.
StreamConnection::~StreamConnection() { core::SessionClosed(); }

// ---- BasicConnection ----

template <class Stream>
template <class... StreamArgs>
BasicConnection<Stream>::BasicConnection(std::uint64_t number, std::string peer_text,
                                         asio::ip::address peer, std::int64_t timeout_ms,
                                         RequestCallback callback, StreamArgs&&... args)
    : StreamConnection(number, std::move(peer_text), std::move(peer), timeout_ms,
                       std::move(callback)),
      stream_(std::forward<StreamArgs>(args)...),
      read_timer_(stream_.get_executor()) {}

template <class Stream>
BasicConnection<Stream>::~BasicConnection() {
  Close();
  spdlog::trace("[Main] ({}) Connection has been destroyed: {}", number_, peer_text_);
}

template <class Stream>
beast::tcp_stream& BasicConnection<Stream>::Lowest() {
  return beast::get_lowest_layer(stream_);
}

template <class Stream>
void BasicConnection<Stream>::EnterClosing() {
  if (state_.load() >= kClosing) return;
  state_.store(kClosing);
  spdlog::trace("[Main] ({}) Closing connection...", number_);
}

template <class Stream>
void BasicConnection<Stream>::Recv() {
  spdlog::trace("[Main] ({}) Receiving message...", number_);
  request_ = {};
  parser_.emplace();
  // One time limit covers the wait for the request and the reading of it: the read timer's.
  // The stream's expiry stays behind it, in case a cancelled read does not end.
  Lowest().expires_after(timeout_ + kMaxDrain);
  ArmReadTimer();
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  http::async_read_header(stream_, buffer_, *parser_, [self](error_code ec, std::size_t bytes) {
    self->header_bytes_ = bytes;
    if (ec) {
      self->OnReadError(ec);
      return;
    }
    if (self->state_.load() >= kClosing) return;
    const auto& header = self->parser_->get();
    const auto expect = header.find(http::field::expect);
    if (expect == header.end() || header.version() < 11 || self->parser_->is_done() ||
        !boost::algorithm::iequals(expect->value(), "100-continue")) {
      self->ReadBody();
      return;
    }
    // The client holds its body back until this interim reply (or its own time-out).
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(self->stream_, *interim, [self, interim](error_code ec, std::size_t) {
      if (ec) {
        self->OnReadError(ec);
        return;
      }
      self->ReadBody();
    });
  });
}

template <class Stream>
void BasicConnection<Stream>::ReadBody() {
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  http::async_read(stream_, buffer_, *parser_, [self](error_code ec, std::size_t bytes) {
    if (ec) {
      self->OnReadError(ec);
      return;
    }
    self->StopReadTimer();
    if (self->state_.load() >= kClosing) return;  // closed while the completion was queued
    spdlog::trace("[Main] ({}) Received {} bytes.", self->number_, self->header_bytes_ + bytes);
    self->request_ = self->parser_->release();
    self->parser_.reset();
    self->busy_.store(true);
    self->callback_(self->number_, self->peer_, self->request_, Reply(self));
  });
}

template <class Stream>
void BasicConnection<Stream>::OnReadError(const error_code& ec) {
  StopReadTimer();
  if (ec == asio::error::operation_aborted && read_timed_out_ && state_.load() < kClosing) {
    read_timed_out_ = false;
    const error_code timeout = beast::error::timeout;
    spdlog::trace("[Main] ({}) Error while receiving: ({}) {}", number_, timeout.value(),
                  core::ErrorMessage(timeout));
    // A client between requests simply goes; one that stopped in the middle of a request
    // hears why its connection ends.
    if (RequestStarted()) {
      RefuseRequest(http::status::request_timeout);
      return;
    }
    EnterClosing();
    Shutdown();
    return;
  }
  if (ec == asio::error::operation_aborted) {
    spdlog::trace("[Main] ({}) Receiving aborted.", number_);
    return;
  }
  if (ec == http::error::end_of_stream) {
    spdlog::trace("[Main] ({}) End of stream.", number_);
  } else {
    spdlog::trace("[Main] ({}) Error while receiving: ({}) {}", number_, ec.value(),
                  core::ErrorMessage(ec));
  }
  if (const auto status = RefusalOf(ec); status && state_.load() < kClosing) {
    RefuseRequest(*status);
    return;
  }
  EnterClosing();
  Shutdown();
}

template <class Stream>
void BasicConnection<Stream>::ArmReadTimer() {
  read_timed_out_ = false;
  const std::uint64_t generation = ++read_generation_;
  read_timer_.expires_after(timeout_);
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  read_timer_.async_wait([self, generation](error_code ec) {
    if (ec || generation != self->read_generation_ || self->state_.load() >= kClosing) return;
    self->read_timed_out_ = true;
    error_code ignored;
    self->Lowest().socket().cancel(ignored);  // the read completes as aborted
  });
}

template <class Stream>
void BasicConnection<Stream>::StopReadTimer() {
  ++read_generation_;
  read_timer_.cancel();
}

template <class Stream>
bool BasicConnection<Stream>::RequestStarted() const {
  return buffer_.size() != 0 || (parser_ && parser_->got_some());
}

template <class Stream>
void BasicConnection<Stream>::RefuseRequest(http::status status) {
  // Not closing yet: a Close (the listener's stop, a purge of idle connections) must still
  // be able to cut the refusal short.
  parser_.reset();
  auto refusal = std::make_shared<http::response<http::empty_body>>(status, 11);
  refusal->set(kNoSniff.first, kNoSniff.second);
  refusal->keep_alive(false);
  refusal->content_length(0);
  Lowest().expires_after(timeout_);
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  http::async_write(stream_, *refusal, [self, refusal](error_code ec, std::size_t bytes) {
    if (ec) {
      spdlog::trace("[Main] ({}) Error while sending: ({}) {}", self->number_, ec.value(),
                    core::ErrorMessage(ec));
      self->EnterClosing();
      self->Shutdown();
      return;
    }
    spdlog::trace("[Main] ({}) Sent {} bytes.", self->number_, bytes);
    error_code shut;
    self->Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, shut);
    if (shut) {
      self->EnterClosing();
      self->Shutdown();
      return;
    }
    // Unread bytes at close make the system reset the connection, which can destroy the
    // answer before the client has read it; so what still comes is read and dropped, until
    // the client closes its side or the time is up.
    self->Lowest().expires_after(std::min<std::chrono::milliseconds>(self->timeout_, kMaxDrain));
    self->Drain(std::make_shared<std::array<char, 16384>>());
  });
}

template <class Stream>
void BasicConnection<Stream>::Drain(std::shared_ptr<std::array<char, 16384>> scratch) {
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  Lowest().async_read_some(asio::buffer(*scratch), [self, scratch](error_code ec, std::size_t) {
    if (!ec) {
      self->Drain(scratch);
      return;
    }
    self->EnterClosing();
    if (self->state_.load() != kClosed) self->Shutdown();
  });
}

template <class Stream>
void BasicConnection<Stream>::PostReply(http::message_generator&& message) {
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  asio::post(stream_.get_executor(),
             [self, message = std::move(message)]() mutable { self->Send(std::move(message)); });
}

template <class Stream>
void BasicConnection<Stream>::AbandonRequest() {
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  asio::post(stream_.get_executor(), [self] {
    self->busy_.store(false);
    if (self->state_.load() >= kClosing) return;
    spdlog::trace("[Main] ({}) Request has not been answered.", self->number_);
    self->EnterClosing();
    self->Shutdown();
  });
}

template <class Stream>
void BasicConnection<Stream>::Send(http::message_generator&& message) {
  // A connection closed while its request was being handled gets no reply.
  if (state_.load() >= kClosing) {
    busy_.store(false);
    return;
  }
  const bool keep_alive = message.keep_alive();
  Lowest().expires_after(timeout_);
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  beast::async_write(stream_, std::move(message),
                     [self, keep_alive](error_code ec, std::size_t bytes) {
                       self->busy_.store(false);
                       if (!ec) {
                         spdlog::trace("[Main] ({}) Sent {} bytes.", self->number_, bytes);
                         if (keep_alive) {
                           self->Recv();
                           return;
                         }
                       } else if (ec == asio::error::operation_aborted) {
                         spdlog::trace("[Main] ({}) Sending aborted.", self->number_);
                       } else {
                         spdlog::trace("[Main] ({}) Error while sending: ({}) {}", self->number_,
                                       ec.value(), core::ErrorMessage(ec));
                       }
                       self->EnterClosing();
                       self->Shutdown();
                     });
}

template <class Stream>
void BasicConnection<Stream>::Shutdown() {
  // TLS connections end on the TCP socket too: no close notification is sent.
  asio::ip::tcp::socket& socket = Lowest().socket();
  error_code ec;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  if (ec)
    spdlog::trace("[Main] ({}) Error while shutting down: ({}) {}", number_, ec.value(),
                  core::ErrorMessage(ec));
  Lowest().close();
  StopReadTimer();
  busy_.store(false);
  state_.store(kClosed);
  spdlog::trace("[Main] ({}) Connection has been closed.", number_);
}

template <class Stream>
void BasicConnection<Stream>::Close() {
  std::lock_guard lock(mutex_);
  const State state = state_.load();
  if (state == kClosing || state == kClosed) return;
  EnterClosing();
  StopReadTimer();
  Lowest().close();  // the pending read, write or handshake completes as aborted
}

template <class Stream>
void BasicConnection<Stream>::CloseLater() {
  close_requested_.store(true);
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  asio::post(stream_.get_executor(), [self] { self->Close(); });
}

template <class Stream>
void BasicConnection<Stream>::CloseIdleLater() {
  close_requested_.store(true);
  auto self = std::static_pointer_cast<BasicConnection>(shared_from_this());
  asio::post(stream_.get_executor(), [self] {
    // busy_ is set on this strand when a request is complete, so here it is exact.
    if (self->busy_.load()) {
      self->close_requested_.store(false);
      return;
    }
    self->Close();
  });
}

template class BasicConnection<beast::tcp_stream>;
template class BasicConnection<beast::ssl_stream<beast::tcp_stream>>;

// ---- TcpConnection ----

TcpConnection::TcpConnection(asio::ip::tcp::socket socket, std::uint64_t number,
                             std::string peer_text, asio::ip::address peer, std::int64_t timeout_ms,
                             RequestCallback callback)
    : BasicConnection(number, std::move(peer_text), std::move(peer), timeout_ms,
                      std::move(callback), std::move(socket)) {
  state_.store(kConnected);
  spdlog::trace("[Main] ({}) Connected successfully.", number_);
}

void TcpConnection::Start() {
  std::lock_guard lock(mutex_);
  Recv();
}

// ---- TlsConnection ----

TlsConnection::TlsConnection(asio::ip::tcp::socket socket, asio::ssl::context& context,
                             std::uint64_t number, std::string peer_text, asio::ip::address peer,
                             std::int64_t timeout_ms, RequestCallback callback,
                             std::shared_ptr<core::LogLimiter> handshake_log)
    : BasicConnection(number, std::move(peer_text), std::move(peer), timeout_ms,
                      std::move(callback), std::move(socket), context),
      handshake_log_(std::move(handshake_log)) {}

void TlsConnection::Start() {
  std::lock_guard lock(mutex_);
  Handshake();
}

void TlsConnection::Handshake() {
  spdlog::trace("[Main] (Client {}) TLS handshake has been initiated (timeout = {} ms).",
                peer_text_, timeout_.count());
  Lowest().expires_after(timeout_);
  auto self = std::static_pointer_cast<TlsConnection>(shared_from_this());
  stream_.async_handshake(asio::ssl::stream_base::server, [self](error_code ec) {
    std::lock_guard lock(self->mutex_);
    if (ec || self->state_.load() != kCreated) {
      if (ec && ec != asio::error::operation_aborted &&
          (!self->handshake_log_ || self->handshake_log_->Allow(self->peer_)))
        spdlog::warn("[Main] (Client {}) TLS handshake has failed. Error ({}): {}",
                     self->peer_text_, ec.value(), core::CutForLog(core::ErrorMessage(ec)));
      self->EnterClosing();
      self->Shutdown();
      return;
    }
    self->state_.store(kConnected);
    spdlog::trace("[Main] ({}) Connected successfully.", self->number_);
    self->Recv();
  });
}

}  // namespace ui
