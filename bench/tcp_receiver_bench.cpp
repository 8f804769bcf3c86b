// Sends syslog lines over loopback TCP to a TcpInterface and prints the messages per second the
// listener delivers, over 1 and over 4 connections at once.
// Usage: brd_tcp_receiver_bench [messages per run] [I/O threads]   (defaults 2000000 and 4)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <spdlog/spdlog.h>

#include "syslog/receiver/tcp_interface.h"

namespace {

// One client: connects, writes its whole share of lines in large chunks, closes.
bool SendLines(std::uint16_t port, std::size_t count) {
  const std::string line =
      "<134>1 2024-05-01T12:00:00.000Z host app 42 ID47 - benchmark message with some payload\n";
  std::string chunk;
  // Holds 512 copies, so one send call can carry many lines and the client's system calls weigh
  // less in the measured rate.
  for (int i = 0; i < 512; ++i) chunk += line;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  std::size_t left = count;
  while (left > 0) {
    // The last round may be shorter: a count of 1000 sends 512 lines, then 488. Cutting the chunk
    // at a multiple of the line length keeps every line whole.
    const std::size_t lines = std::min<std::size_t>(left, 512);
    std::string_view bytes(chunk.data(), lines * line.size());
    // send may accept only part of the bytes, so the rest is offered again until the view is
    // empty.
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a connection closed by the peer into an error return; otherwise SIGPIPE
      // would end the program.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        ::close(fd);
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    left -= lines;
  }
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  const int io_threads = argc > 2 ? std::atoi(argv[2]) : 4;
  spdlog::set_level(spdlog::level::warn);

  boost::asio::io_context ioc;
  // The threads enter run() before the listener exists; without this guard they could find no work
  // and return at once.
  auto work = boost::asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < io_threads; ++i) threads.emplace_back([&] { ioc.run(); });

  // Atomic because the handler may run on several I/O threads at once. Relaxed order is enough, as
  // no other data depends on the count.
  std::atomic<std::uint64_t> received{0};
  syslog::TcpIntfConfig entry;
  entry.addr = "127.0.0.1";
  // Port 0 lets the system choose a free port, which LocalPort() reports below.
  entry.port = 0;
  auto listener = syslog::TcpInterface::Create(
      ioc, entry,
      [&](syslog::ReceiveTime, std::string_view, const boost::asio::ip::address&,
          std::string_view) { received.fetch_add(1, std::memory_order_relaxed); });
  if (!listener) {
    std::fprintf(stderr, "listener: %s\n", listener.error().message().c_str());
    return 1;
  }
  const std::uint16_t port = (*listener)->LocalPort();

  int rc = 0;
  for (const int connections : {1, 4}) {
    received = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    std::atomic<bool> ok{true};
    for (int c = 0; c < connections; ++c)
      clients.emplace_back([&] {
        if (!SendLines(port, total / connections)) ok = false;
      });
    for (auto& t : clients) t.join();
    // Integer division drops the remainder: 10 messages over 4 connections are 2 each, so 8 are
    // expected, not 10.
    const std::uint64_t expected = total / connections * connections;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Joined clients have only handed their bytes to the kernel, so delivery may still be going
    // on. The deadline keeps lost messages from blocking the run forever.
    while (received.load() < expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d connection(s), %d I/O thread(s): %llu messages in %.3f s = %.0f messages/s%s\n",
                connections, io_threads, static_cast<unsigned long long>(received.load()), seconds,
                received.load() / seconds, ok && received.load() == expected ? "" : " (INCOMPLETE)");
    if (!ok || received.load() != expected) rc = 1;
  }

  (*listener)->Stop();
  // Without the guard run() can return once the remaining work is done, which the joins below wait
  // for.
  work.reset();
  for (auto& t : threads) t.join();
  return rc;
}
