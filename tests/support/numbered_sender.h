#pragma once
// A syslog sender over TCP (RFC 6587 octet counting) that streams numbered messages
// "<PRI>PREFIXn" (n = 0, 1, ...) to 127.0.0.1 at a steady pace on a thread of its own, as a busy
// device does; the test watches how far it has come and joins it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace brd_test {

// A whole number from the environment variable `name`, or `fallback` when it is not set: the
// size and pace of a stream, set for repeated runs by hand.
inline int NumberFromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

class NumberedSender {
 public:
  // Connects (retrying for up to 30 s while nobody listens) and sends `count` messages, about
  // `per_second` a second, in bursts of 1/50 s.
  NumberedSender(std::uint16_t port, std::string prefix, int count, int per_second)
      : port_(port), prefix_(std::move(prefix)), count_(count), per_second_(per_second) {
    thread_ = std::thread([this] { Run(); });
  }
  ~NumberedSender() { Join(); }
  NumberedSender(const NumberedSender&) = delete;
  NumberedSender& operator=(const NumberedSender&) = delete;

  // Messages handed to the connection so far.
  int Sent() const { return sent_.load(); }
  // Waits for the end; true when every message was handed to the connection.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return sent_.load() == count_;
  }

 private:
  void Run() {
    const int fd = Connect();
    if (fd < 0) return;
    const int burst = std::max(1, per_second_ / 50);
    auto next = std::chrono::steady_clock::now();
    while (sent_.load() < count_) {
      std::string bytes;
      const int first = sent_.load();
      const int end = std::min(count_, first + burst);
      for (int i = first; i < end; ++i) {
        const std::string text = "<13>" + prefix_ + std::to_string(i);
        bytes += std::to_string(text.size()) + " " + text;
      }
      if (!SendAll(fd, bytes)) break;
      sent_.store(end);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  int Connect() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  static bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  const std::uint16_t port_;
  const std::string prefix_;
  const int count_;
  const int per_second_;
  std::atomic<int> sent_{0};
  std::thread thread_;
};

}  // namespace brd_test
