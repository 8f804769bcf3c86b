// How many UDP datagrams per second one listener takes in without loss: sends paced bursts at
// increasing rates over the loopback address and reports what arrived.
// Usage: brd_udp_receiver_bench [datagrams per step, default 200000]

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

#include "syslog/receiver/udp_interface.h"

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  using Clock = std::chrono::steady_clock;
  const long per_step = argc > 1 ? std::atol(argv[1]) : 200000;
  spdlog::set_level(spdlog::level::warn);

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { ioc.run(); });

  std::atomic<long> received{0};
  syslog::UdpIntfConfig entry;
  entry.addr = "127.0.0.1";
  entry.port = 0;
  auto listener = syslog::UdpInterface::Create(
      ioc, entry, [&](syslog::ReceiveTime, std::string_view, const asio::ip::address&,
                      std::string_view) { received.fetch_add(1, std::memory_order_relaxed); });
  if (!listener) {
    std::fprintf(stderr, "open: %s\n", listener.error().message().c_str());
    return 1;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((*listener)->LocalPort());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string message =
      "<134>1 2026-01-01T00:00:00Z host app 1 ID47 - a benchmark message of typical length";

  std::printf("%12s %12s %12s %8s\n", "rate/s", "sent", "received", "lost%");
  for (long rate = 50000; rate <= 1600000; rate *= 2) {
    received.store(0);
    const auto start = Clock::now();
    for (long i = 0; i < per_step; ++i) {
      // Paced in batches of 100 so that the send rate, not the loop, sets the pressure.
      if (i % 100 == 0) {
        const auto due = start + std::chrono::nanoseconds(i * 1'000'000'000LL / rate);
        while (Clock::now() < due) std::this_thread::yield();
      }
      ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Whatever is still queued arrives within a moment; a quiet 200 ms ends the step.
    long last = -1;
    while (received.load() != last) {
      last = received.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double lost = 100.0 * static_cast<double>(per_step - last) / static_cast<double>(per_step);
    std::printf("%12ld %12ld %12ld %7.2f%%\n", rate, per_step, last, lost);
  }
  ::close(fd);
  (*listener)->Stop();
  work.reset();
  for (auto& t : threads) t.join();
  return 0;
}
