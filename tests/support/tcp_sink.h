#pragma once
// TCP receivers on 127.0.0.1 (port 0, read back) that take connections one after another on a
// thread of the test: TcpSink keeps every byte received, in order; StallingSink makes its first
// connection die with bytes of the sender still unacknowledged; RestartingSink goes away
// cleanly and comes back on the same port; HalfClosingSink restarts in order on demand, as a
// syslog server stopped cleanly, over TCP or TLS (TLS needs OpenSSL::SSL in the test's link).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brd_test {

class TcpSink {
 public:
  TcpSink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listener_, 8) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { Body(); });
  }
  ~TcpSink() {
    // Wakes the accept; a connection still open ends with its peer.
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  TcpSink(const TcpSink&) = delete;
  TcpSink& operator=(const TcpSink&) = delete;

  // 0 when the listener could not be set up.
  std::uint16_t Port() const { return port_; }
  std::string Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  void Body() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      char buffer[65536];
      ssize_t n = 0;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        std::lock_guard lock(mutex_);
        bytes_.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string bytes_;
  std::thread thread_;
};

// A receiver whose first connection stalls and then dies, as a receiver killed outright: it
// reads nothing, so its small receive buffer fills and the sender's further bytes wait in the
// sender's own queue, unacknowledged; once nothing more arrives (for `settle`), it copies what
// its buffer holds without taking it (so its window stays shut) and resets the connection.
// Later connections are read to their end. FirstBytes() is that copy (it may end inside a
// message), LaterBytes() everything read afterwards.
class StallingSink {
 public:
  explicit StallingSink(std::chrono::milliseconds settle = std::chrono::milliseconds(300))
      : settle_(settle) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;  // inherited by accepted sockets
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listener_, 8) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { Body(); });
  }
  ~StallingSink() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  StallingSink(const StallingSink&) = delete;
  StallingSink& operator=(const StallingSink&) = delete;

  std::uint16_t Port() const { return port_; }
  // Whether the first connection has been reset.
  bool Reset() {
    std::lock_guard lock(mutex_);
    return reset_;
  }
  std::string FirstBytes() {
    std::lock_guard lock(mutex_);
    return first_;
  }
  std::string LaterBytes() {
    std::lock_guard lock(mutex_);
    return later_;
  }

 private:
  void Body() {
    const int first = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (first < 0) return;
    int held = -1;
    auto stable_since = std::chrono::steady_clock::now();
    for (;;) {
      int now = 0;
      ::ioctl(first, FIONREAD, &now);
      if (now != held) {
        held = now;
        stable_since = std::chrono::steady_clock::now();
      } else if (held > 0 && std::chrono::steady_clock::now() - stable_since >= settle_) {
        break;
      }
      if (stopping_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string copy(static_cast<std::size_t>(held > 0 ? held : 0), '\0');
    const ssize_t n = copy.empty() ? 0 : ::recv(first, copy.data(), copy.size(), MSG_PEEK);
    copy.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const linger abort{1, 0};  // the close resets the connection and drops what it holds
    ::setsockopt(first, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(first);
    {
      std::lock_guard lock(mutex_);
      first_ = std::move(copy);
      reset_ = true;
    }
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      char buffer[65536];
      ssize_t got = 0;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        std::lock_guard lock(mutex_);
        later_.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(fd);
    }
  }

  const std::chrono::milliseconds settle_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  bool reset_ = false;
  std::string first_;
  std::string later_;
  std::thread thread_;
};

// A receiver restarted cleanly while a sender streams to it: its first connection is read until
// at least `cut` bytes have come and then until nothing more arrives for `quiet`, so that it
// has taken (and acknowledged) every byte sent; then that connection and the listener close,
// and connecting is refused for `down`. After that it listens on the same port again with a
// small receive buffer that it reads slowly (4 KiB every 10 ms), so that what a sender writes
// to the new connection stays unacknowledged for a while. FirstBytes() is what the first
// connection brought, LaterBytes() everything read afterwards.
class RestartingSink {
 public:
  RestartingSink(std::size_t cut, std::chrono::milliseconds quiet, std::chrono::milliseconds down)
      : cut_(cut), quiet_(quiet), down_(down) {
    listener_ = Listen(0);
    thread_ = std::thread([this] { Body(); });
  }
  ~RestartingSink() {
    stopping_ = true;
    {
      std::lock_guard lock(mutex_);
      if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    }
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  RestartingSink(const RestartingSink&) = delete;
  RestartingSink& operator=(const RestartingSink&) = delete;

  // 0 when the listener could not be set up.
  std::uint16_t Port() const { return port_; }
  // Whether the first connection has been closed (the receiver is down or back).
  bool WentDown() {
    std::lock_guard lock(mutex_);
    return went_down_;
  }
  // Whether it listens again (false also when the port could not be taken again).
  bool CameBack() {
    std::lock_guard lock(mutex_);
    return came_back_;
  }
  std::string FirstBytes() {
    std::lock_guard lock(mutex_);
    return first_;
  }
  std::string LaterBytes() {
    std::lock_guard lock(mutex_);
    return later_;
  }

 private:
  // A listener on 127.0.0.1:`port` (0: any free port, then read back into port_); -1 on
  // failure.
  int Listen(std::uint16_t port, int receive_buffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (receive_buffer > 0)  // inherited by accepted sockets
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      return -1;
    }
    if (port == 0) port_ = ntohs(a.sin_port);
    return fd;
  }

  void Body() {
    const int first = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (first < 0) return;
    char buffer[65536];
    std::size_t got = 0;
    auto last_arrival = std::chrono::steady_clock::now();
    while (!stopping_) {
      pollfd p{first, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        const ssize_t n = ::recv(first, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        last_arrival = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        first_.append(buffer, static_cast<std::size_t>(n));
      } else if (got >= cut_ && std::chrono::steady_clock::now() - last_arrival >= quiet_) {
        break;
      }
    }
    ::close(first);  // everything arrived was read: an orderly close
    {
      std::lock_guard lock(mutex_);
      ::close(listener_);
      listener_ = -1;
      went_down_ = true;
    }
    const auto back_at = std::chrono::steady_clock::now() + down_;
    while (!stopping_ && std::chrono::steady_clock::now() < back_at)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (stopping_) return;
    {
      std::lock_guard lock(mutex_);
      listener_ = Listen(port_, 4096);
      if (listener_ < 0) return;
      came_back_ = true;
    }
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ssize_t n = 0;
      while ((n = ::recv(fd, buffer, 4096, 0)) > 0) {
        {
          std::lock_guard lock(mutex_);
          later_.append(buffer, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::close(fd);
    }
  }

  const std::size_t cut_;
  const std::chrono::milliseconds quiet_;
  const std::chrono::milliseconds down_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  bool went_down_ = false;
  bool came_back_ = false;
  std::string first_;
  std::string later_;
  std::thread thread_;
};

// A receiver that restarts in order while a sender streams to it, as a syslog server stopped
// cleanly and started again a moment later: Restart() (any thread) makes it stop listening,
// half-close every open connection (SHUT_WR; over TLS the TCP end without a close
// notification), read each to its end for at most `drain`, close it, and listen on the same
// port again `down` later; connecting is refused meanwhile. With a non-zero `unaccepted` it
// stops accepting instead and closes its listening socket only that long after the drain, as a
// server that closes its sockets at the end of its stop: a connection made meanwhile is taken
// by the system, left unaccepted, and reset with whatever was written to it. Every connection
// is read as fast as it comes. With a server context it speaks TLS (the sink takes a reference
// on it).
// After StopReading() it reads none of the connections open then, and a restart's drain leaves
// what they hold unread: it closes them with bytes unread (a reset), as a server whose stop
// discards what it could not read in time.
// Connections() holds what each connection brought (the plaintext for TLS), in accept order.
class HalfClosingSink {
 public:
  explicit HalfClosingSink(SSL_CTX* tls = nullptr,
                           std::chrono::milliseconds down = std::chrono::milliseconds(2000),
                           std::chrono::milliseconds drain = std::chrono::milliseconds(5000),
                           std::chrono::milliseconds unaccepted = std::chrono::milliseconds(0))
      : tls_(tls), down_(down), drain_(drain), unaccepted_(unaccepted) {
    if (tls_ != nullptr) SSL_CTX_up_ref(tls_);
    listener_ = Listen(0);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Body(); });
  }
  ~HalfClosingSink() {
    stopping_ = true;
    Wake();
    thread_.join();
    for (Conn& c : conns_) Drop(c);
    if (listener_ >= 0) ::close(listener_);
    for (const int fd : wake_)
      if (fd >= 0) ::close(fd);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
  }
  HalfClosingSink(const HalfClosingSink&) = delete;
  HalfClosingSink& operator=(const HalfClosingSink&) = delete;

  // 0 when the listener could not be set up.
  std::uint16_t Port() const { return port_; }
  // Asks for one orderly restart; Restarts() counts those whose listener is back.
  void Restart() {
    ++asked_;
    Wake();
  }
  int Restarts() const { return done_.load(); }
  // A receive buffer of `bytes` for the connections accepted from now on, as a server with a
  // configured socket buffer (the system sizes it by itself otherwise).
  void SetReceiveBuffer(int bytes) {
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // From now on the open connections are not read (see above); those accepted after the next
  // restart are.
  void StopReading() {
    reading_ = false;
    Wake();
  }
  // False once a restart could not take the port again.
  bool Healthy() const { return healthy_.load(); }
  std::vector<std::string> Connections() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t BytesReceived() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const std::string& r : received_) n += r.size();
    return n;
  }

 private:
  struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    bool handshaken = false;
    std::size_t index = 0;  // into received_
  };

  int Listen(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      return -1;
    }
    if (port == 0) port_ = ntohs(a.sin_port);
    return fd;
  }
  void Wake() {
    const char b = 1;
    if (wake_[1] >= 0) (void)!::write(wake_[1], &b, 1);
  }
  void Drop(Conn& c) {
    if (c.ssl != nullptr) SSL_free(c.ssl);
    if (c.fd >= 0) ::close(c.fd);
    c.ssl = nullptr;
    c.fd = -1;
  }
  void Accept() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      Conn c;
      c.fd = fd;
      if (tls_ != nullptr) {
        c.ssl = SSL_new(tls_);
        SSL_set_fd(c.ssl, fd);
        SSL_set_accept_state(c.ssl);
      }
      std::lock_guard lock(mutex_);
      c.index = received_.size();
      received_.emplace_back();
      conns_.push_back(c);
    }
  }
  // Reads what the connection holds; false once it has ended (its end, an error).
  bool Read(Conn& c) {
    char buffer[65536];
    for (;;) {
      if (c.ssl != nullptr) {
        if (!c.handshaken) {
          const int r = SSL_do_handshake(c.ssl);
          if (r != 1) {
            const int e = SSL_get_error(c.ssl, r);
            return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
          }
          c.handshaken = true;
        }
        const int n = SSL_read(c.ssl, buffer, sizeof buffer);
        if (n <= 0) {
          const int e = SSL_get_error(c.ssl, n);
          return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
        }
        Keep(c, buffer, static_cast<std::size_t>(n));
      } else {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        Keep(c, buffer, static_cast<std::size_t>(n));
      }
    }
  }
  void Keep(const Conn& c, const char* data, std::size_t n) {
    std::lock_guard lock(mutex_);
    received_[c.index].append(data, n);
  }
  // One round of waiting (at most 10 ms) and reading; accepts while listening.
  void Serve() {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
    const bool reading = reading_.load();
    if (reading)
      for (const Conn& c : conns_) fds.push_back({c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 10);
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    if (listener_ >= 0) Accept();
    if (!reading) return;
    for (Conn& c : conns_)
      if (!Read(c)) Drop(c);
    std::erase_if(conns_, [](const Conn& c) { return c.fd < 0; });
  }
  void RestartOnce() {
    const int stopped = listener_;
    if (unaccepted_.count() == 0) ::close(stopped);
    listener_ = -1;
    for (const Conn& c : conns_) ::shutdown(c.fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + drain_;
    while (!conns_.empty() && !stopping_ && std::chrono::steady_clock::now() < until) Serve();
    for (Conn& c : conns_) Drop(c);
    conns_.clear();
    reading_ = true;
    if (unaccepted_.count() != 0) {
      std::this_thread::sleep_for(unaccepted_);
      ::close(stopped);
    }
    const auto back_at = std::chrono::steady_clock::now() + down_;
    while (!stopping_ && std::chrono::steady_clock::now() < back_at)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    listener_ = Listen(port_);
    if (listener_ < 0) healthy_ = false;
    ++done_;
  }
  void Body() {
    int restarts = 0;
    while (!stopping_ && listener_ >= 0) {
      if (asked_.load() > restarts) {
        ++restarts;
        RestartOnce();
        continue;
      }
      Serve();
    }
  }

  SSL_CTX* const tls_;
  const std::chrono::milliseconds down_;
  const std::chrono::milliseconds drain_;
  const std::chrono::milliseconds unaccepted_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> asked_{0};
  std::atomic<int> done_{0};
  std::atomic<bool> healthy_{true};
  std::atomic<bool> reading_{true};
  std::vector<Conn> conns_;  // the thread's only
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace brd_test
