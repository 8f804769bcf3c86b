#pragma once
// One keep-alive HTTP/1.1 connection to the management API on 127.0.0.1, for the benchmarks
// that drive a running server the way a console does.

#include <cstdint>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace bench {

class HttpClient {
 public:
  explicit HttpClient(std::uint16_t port) : socket_(ioc_) {
    socket_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                   port));
  }
  // From the source address `source` (any 127.0.0.0/8 address reaches the loopback server).
  HttpClient(std::uint16_t port, const std::string& source) : socket_(ioc_) {
    namespace ip = boost::asio::ip;
    socket_.open(ip::tcp::v4());
    socket_.bind(ip::tcp::endpoint(ip::make_address(source), 0));
    socket_.connect(ip::tcp::endpoint(ip::make_address("127.0.0.1"), port));
  }
  // One request and its whole reply; `cookie` is the Cookie header value (none when empty).
  boost::beast::http::response<boost::beast::http::string_body> Send(
      boost::beast::http::verb method, const std::string& target, const std::string& cookie,
      const std::string& body) {
    namespace http = boost::beast::http;
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!body.empty()) {
      req.set(http::field::content_type, "application/json");
      req.body() = body;
    }
    req.prepare_payload();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t(1) << 32);
    http::read(socket_, buffer_, parser);
    return parser.release();
  }

 private:
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace bench
