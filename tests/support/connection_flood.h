#pragma once
// A client that holds many idle connections to a listener from one loopback address and opens
// a new one for every one the server closes, as a client that wants to shut others out does.
// With a TLS context every connection finishes its handshake first, then idles. The holding
// runs on a thread of its own until the object is destroyed.

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace brd_test {

class ConnectionFlood {
 public:
  // Holds `count` connections from `source` (a loopback address) to 127.0.0.1:`port`.
  ConnectionFlood(std::uint16_t port, std::size_t count, std::string source,
                  boost::asio::ssl::context* tls = nullptr)
      : port_(port), count_(count), source_(std::move(source)), tls_(tls) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  ~ConnectionFlood() {
    thread_.request_stop();
    thread_.join();
  }
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  // Connections opened so far (each connect, and handshake with TLS, that went through).
  std::size_t Opened() const { return opened_.load(); }
  // Connections the server closed.
  std::size_t ClosedByServer() const { return closed_.load(); }

 private:
  using Socket = boost::asio::ip::tcp::socket;
  using TlsSocket = boost::asio::ssl::stream<Socket>;

  struct Held {
    std::unique_ptr<Socket> plain;
    std::unique_ptr<TlsSocket> tls;
    int Fd() { return plain ? plain->native_handle() : tls->lowest_layer().native_handle(); }
  };

  bool Open(Held& held) {
    boost::system::error_code ec;
    auto socket = std::make_unique<Socket>(ioc_);
    socket->open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) socket->bind({boost::asio::ip::make_address(source_), 0}, ec);
    if (!ec) socket->connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    if (ec) return false;
    if (tls_ == nullptr) {
      held = {std::move(socket), nullptr};
    } else {
      auto stream = std::make_unique<TlsSocket>(std::move(*socket), *tls_);
      stream->handshake(boost::asio::ssl::stream_base::client, ec);
      if (ec) return false;
      held = {nullptr, std::move(stream)};
    }
    ++opened_;
    return true;
  }

  void Run(std::stop_token stop) {
    std::vector<Held> held(count_);
    std::vector<bool> open(count_, false);
    while (!stop.stop_requested()) {
      for (std::size_t i = 0; i < count_ && !stop.stop_requested(); ++i)
        if (!open[i]) open[i] = Open(held[i]);
      // A peer that closed shows as read hang-up (FIN) or an error (RST); an idle connection
      // shows neither, whatever the server sent after a TLS handshake.
      std::vector<pollfd> fds;
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < count_; ++i) {
        if (!open[i]) continue;
        fds.push_back({held[i].Fd(), POLLRDHUP, 0});
        which.push_back(i);
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t k = 0; k < fds.size(); ++k) {
        if ((fds[k].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
        held[which[k]] = {};
        open[which[k]] = false;
        ++closed_;
      }
    }
  }

  boost::asio::io_context ioc_;
  const std::uint16_t port_;
  const std::size_t count_;
  const std::string source_;
  boost::asio::ssl::context* const tls_;
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> closed_{0};
  std::jthread thread_;
};

}  // namespace brd_test
