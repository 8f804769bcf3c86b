// One HTTP(S) exchange per call, every step on the caller's I/O context with its own deadline.

#include "core/http_exchange.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/none.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "core/tls_context.h"

namespace core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using tcp = boost::asio::ip::tcp;

namespace {

bool IsIpLiteral(std::string_view host) {
  error_code ec;
  asio::ip::make_address(std::string(host), ec);
  return !ec;
}

// Starts one asynchronous operation through `start` (given the completion handler) and runs
// the context until nothing is left to do: the operation and the cancelled deadline of the
// stream have both run their handlers, so nothing on the stack is referred to afterwards.
template <class Start>
error_code RunAsync(asio::io_context& ioc, Start&& start) {
  std::optional<error_code> result;
  start([&result](error_code ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run();
  return result.value_or(asio::error::operation_aborted);
}

// The same for an operation that reports a byte count.
template <class Start>
std::size_t RunAsyncTransfer(asio::io_context& ioc, error_code& ec, Start&& start) {
  std::optional<error_code> result;
  std::size_t transferred = 0;
  start([&result, &transferred](error_code op_ec, std::size_t n) {
    result = op_ec;
    transferred = n;
  });
  ioc.restart();
  ioc.run();
  ec = result.value_or(asio::error::operation_aborted);
  return transferred;
}

// The connected stream, plain or TLS, as the HTTP library's synchronous stream. Each read and
// write runs one asynchronous operation of the real stream on the caller's context, so the
// deadline set on the TCP layer (an absolute expiry for every operation until it is set again)
// bounds a whole step as before. The HTTP reading and writing code is compiled once, for this
// type, instead of once per stream type and completion handler.
class StepStream {
 public:
  virtual ~StepStream() = default;

  virtual beast::tcp_stream& Tcp() = 0;

  // Not zero: each read from now on gets this long from its own start (see
  // HttpExchangeOptions::body_idle_limit), in place of the step's deadline.
  void SetReadIdleLimit(std::chrono::steady_clock::duration limit) { read_idle_limit_ = limit; }

  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    // A read may fill less than it is offered: the first non-empty buffer is enough.
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::mutable_buffer buffer(*it);
      if (buffer.size() == 0) continue;
      if (read_idle_limit_.count() != 0) Tcp().expires_after(read_idle_limit_);
      return ReadSome(buffer, ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, error_code& ec) {
    std::vector<asio::const_buffer> parts;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      parts.emplace_back(*it);
    }
    return WriteSome(parts, ec);
  }
  template <class ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 protected:
  virtual std::size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) = 0;
  virtual std::size_t WriteSome(const std::vector<asio::const_buffer>& buffers,
                                error_code& ec) = 0;

 private:
  std::chrono::steady_clock::duration read_idle_limit_{};
};

template <class Stream>
class StepStreamOf final : public StepStream {
 public:
  StepStreamOf(asio::io_context& ioc, Stream& stream) : ioc_(ioc), stream_(stream) {}

  beast::tcp_stream& Tcp() override { return beast::get_lowest_layer(stream_); }

 protected:
  std::size_t ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    return RunAsyncTransfer(ioc_, ec, [&](auto handler) {
      stream_.async_read_some(buffer, std::move(handler));
    });
  }
  std::size_t WriteSome(const std::vector<asio::const_buffer>& buffers,
                        error_code& ec) override {
    return RunAsyncTransfer(ioc_, ec, [&](auto handler) {
      stream_.async_write_some(buffers, std::move(handler));
    });
  }

 private:
  asio::io_context& ioc_;
  Stream& stream_;
};

// The server-name part of PrepareTlsServerName below and a callback that lets the accepted
// errors pass and keeps the library's text of a refused check.
error_code PrepareVerification(beast::ssl_stream<beast::tcp_stream>& stream,
                               std::string_view host, const HttpExchangeOptions& options) {
  if (error_code ec = PrepareTlsServerName(stream.native_handle(), host, true)) return ec;
  stream.set_verify_callback([&options](bool preverified, ssl::verify_context& ctx) noexcept {
    if (preverified) return true;
    try {
      const int error = X509_STORE_CTX_get_error(ctx.native_handle());
      if (options.accept_cert_error && options.accept_cert_error(error)) return true;
      if (options.verify_error) *options.verify_error = X509_verify_cert_error_string(error);
    } catch (...) {
    }
    return false;
  });
  return {};
}

boost::system::result<HttpExchangeReply> Talk(StepStream& stream, HttpRequest& request,
                                              const HttpExchangeOptions& options) {
  if (options.before_write) options.before_write(request);
  error_code ec;
  stream.Tcp().expires_after(options.step_limit);
  http::write(stream, request, ec);
  if (ec) return ec;

  beast::flat_buffer buffer;
  // Each read asks for what the buffer has room for (512 bytes at the least): without room, a
  // large body would arrive 512 bytes per system call.
  buffer.reserve(64 * 1024);
  HttpExchangeReply reply;
  if (!options.body_limit) {
    stream.Tcp().expires_after(options.step_limit);
    http::read(stream, buffer, reply.message, ec);
    if (ec) return ec;
    return reply;
  }

  auto parser = std::make_unique<http::response_parser<http::string_body>>();
  parser->body_limit(boost::none);  // the header's Content-Length is judged below, not here
  stream.Tcp().expires_after(options.step_limit);
  http::read_header(stream, buffer, *parser, ec);
  if (ec) return ec;
  const std::uint64_t limit = options.body_limit(parser->get().base());
  const auto announced = parser->content_length();
  if (announced && *announced > limit) {
    reply.message = HttpResponse(parser->get().base());
    reply.body_too_large = true;
    return reply;
  }
  if (!parser->is_done()) {
    parser->body_limit(limit);
    stream.Tcp().expires_after(options.step_limit);
    stream.SetReadIdleLimit(options.body_idle_limit);
    http::read(stream, buffer, *parser, ec);
    if (ec == http::error::body_limit) {
      reply.message = HttpResponse(parser->get().base());
      reply.body_too_large = true;
      return reply;
    }
    if (ec) return ec;
  }
  reply.message = parser->release();
  return reply;
}

}  // namespace

error_code PrepareTlsServerName(SSL* ssl, std::string_view host, bool check_name) {
  const std::string name(host);
  ERR_clear_error();
  if (IsIpLiteral(name)) {
    if (check_name && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1)
      return TakeTlsError();
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return TakeTlsError();
  if (check_name && SSL_set1_host(ssl, name.c_str()) != 1) return TakeTlsError();
  return {};
}

std::string_view WithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

void LoadSystemCertificates(ssl::context& context) {
  SSL_CTX* handle = context.native_handle();
  if (SSL_CTX_set_default_verify_paths(handle) != 1) ERR_clear_error();
  X509_STORE_set_flags(SSL_CTX_get_cert_store(handle),
                       X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
}

boost::system::result<std::vector<tcp::endpoint>> SystemResolve(const std::string& host,
                                                                const std::string& service) {
  // A context of the calling thread's own: the synchronous lookup runs right here and starts
  // no thread of Asio's.
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  error_code ec;
  const auto results = resolver.resolve(host, service, ec);
  if (ec) return ec;
  std::vector<tcp::endpoint> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint());
  return addresses;
}

boost::system::result<std::vector<tcp::endpoint>> ResolveWithin(
    std::string_view host, const std::string& service, std::chrono::steady_clock::duration limit,
    const ResolveFn& resolve) {
  // Shared with the lookup thread, which may finish long after this call returned.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<boost::system::result<std::vector<tcp::endpoint>>> result;
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, resolve, name = std::string(WithoutBrackets(host)), service] {
      auto found = resolve(name, service);
      std::lock_guard lock(lookup->mutex);
      lookup->result = std::move(found);
      lookup->done = true;
      lookup->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {  // no thread could be started
    return error_code(e.code().value(), boost::system::system_category());
  }
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_cv.wait_for(lock, limit, [&] { return lookup->done; }))
    return error_code(asio::error::timed_out);
  return *lookup->result;
}

boost::system::result<std::vector<tcp::endpoint>> ResolveHttpHost(
    asio::io_context& /*ioc*/, std::string_view host, const std::string& service,
    std::chrono::steady_clock::duration limit) {
  return ResolveWithin(host, service, limit);
}

boost::system::result<HttpExchangeReply> HttpExchange(asio::io_context& ioc,
                                                      const HttpPeer& peer, HttpRequest& request,
                                                      const HttpExchangeOptions& options) {
  if (peer.tls && !options.tls) return error_code(asio::error::invalid_argument);
  beast::tcp_stream tcp(ioc);
  tcp.expires_after(options.step_limit);
  error_code ec = RunAsync(ioc, [&](auto handler) {
    tcp.async_connect(peer.addresses, std::move(handler));
  });
  if (ec) return ec;
  if (options.note) options.note("Connected");
  if (!peer.tls) {
    StepStreamOf<beast::tcp_stream> plain(ioc, tcp);
    return Talk(plain, request, options);
  }

  beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp), *options.tls);
  if (error_code verify_ec = PrepareVerification(stream, WithoutBrackets(peer.host), options))
    return verify_ec;
  beast::get_lowest_layer(stream).expires_after(options.step_limit);
  ec = RunAsync(ioc, [&](auto handler) {
    stream.async_handshake(ssl::stream_base::client, std::move(handler));
  });
  if (ec) return ec;
  if (options.note) options.note("TLS handshake OK");
  StepStreamOf<beast::ssl_stream<beast::tcp_stream>> secure(ioc, stream);
  return Talk(secure, request, options);
}

}  // namespace core
