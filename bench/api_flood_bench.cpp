// The management API's HTTPS listener under a flood of half-open TLS handshakes: a child
// process opens CONNECTIONS connections to it, as fast as it can, and never says a word; it
// holds them for HOLD seconds, then closes them all. The server runs with the usual soft limit
// of 1,024 open files, raised to the hard limit at start as the server program does ("raise",
// the default) or left as it is ("keep"). Prints the log lines "Too many open files", how long
// a normal client waits for an answer right after the connects, while they are held and after
// the flood (-1: no answer within 10 s), and the resident memory
// at the start, at its peak and after the flood.
// Usage: brd_api_flood_bench [CONNECTIONS=12000] [HOLD=5] [raise|keep]. Works in a new
// temporary data folder on 127.0.0.1.

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "core/log.h"
#include "core/service_shell.h"
#include "web_ui/server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double MiB(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Counts the lines that name the descriptor shortage.
class ShortageCounter final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::atomic<long> lines{0};

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.find("Too many open files") != std::string_view::npos) ++lines;
  }
  void flush_() override {}
};

// The flooding side, in a process of its own so that its descriptors do not count against the
// server's limit: CONNECTIONS non-blocking connects, held for `hold`, then closed.
[[noreturn]] void Flooder(int port_pipe, int done_pipe, long connections, int hold) {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
  std::uint16_t port = 0;
  if (::read(port_pipe, &port, sizeof port) != sizeof port) ::_exit(1);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> fds;
  for (long i = 0; i < connections; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    fds.push_back(fd);
  }
  const char opened = 1;
  (void)::write(done_pipe, &opened, 1);
  std::this_thread::sleep_for(std::chrono::seconds(hold));
  for (int fd : fds) ::close(fd);
  const char closed = 2;
  (void)::write(done_pipe, &closed, 1);
  ::_exit(0);
}

// How long a new client waits for any HTTP answer (curl, TLS not verified); negative when it
// got none within 10 s.
double AnswerMs(std::uint16_t port) {
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/general";
  std::vector<std::string> args = {"curl", "-sk", "--max-time", "10", "-o", "/dev/null", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = Ms(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const long connections = argc > 1 ? std::max(1L, std::atol(argv[1])) : 12000;
  const int hold = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const bool raise = !(argc > 3 && std::string(argv[3]) == "keep");

  int port_pipe[2], done_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(done_pipe) != 0) return 1;
  const pid_t child = ::fork();  // before any thread exists
  if (child == 0) Flooder(port_pipe[0], done_pipe[1], connections, hold);

  // The usual soft limit of an interactive shell, then what the server program does at start.
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = std::min<rlim_t>(1024, r.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &r);
  auto counter = std::make_shared<ShortageCounter>();
  core::AddLogSink(counter);
  spdlog::set_level(spdlog::level::info);
  if (raise) core::RaiseOpenFileLimit();
  ::getrlimit(RLIMIT_NOFILE, &r);

  const std::filesystem::path root = bench::MakeTempFolder("brd-api-flood-bench");
  if (root.empty()) return 1;
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);
  bench::ApiServerOptions options;
  options.https = true;
  auto server = bench::StartApiServer(options);
  if (!server) return 1;
  const std::uint16_t port = server->Port();
  std::printf("open files limit %llu, %ld half-open TLS connections held %d s\n",
              static_cast<unsigned long long>(r.rlim_cur), connections, hold);
  std::printf("answer before the flood: %.0f ms\n", AnswerMs(port));
  const std::size_t rss_start = bench::ResidentBytes();

  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> rss_peak{rss_start};
  std::thread sampler([&] {
    while (sampling.load()) {
      rss_peak = std::max(rss_peak.load(), bench::ResidentBytes());
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto flood_start = Clock::now();
  (void)::write(port_pipe[1], &port, sizeof port);
  char event = 0;
  (void)::read(done_pipe[0], &event, 1);  // all connects issued
  std::printf("connects issued in %.0f ms\n", Ms(Clock::now() - flood_start));
  std::printf("answer at once: %.0f ms\n", AnswerMs(port));
  std::this_thread::sleep_for(std::chrono::seconds(hold) / 2);
  std::printf("answer while the connections are held: %.0f ms\n", AnswerMs(port));
  (void)::read(done_pipe[0], &event, 1);  // all closed
  ::waitpid(child, nullptr, 0);
  std::this_thread::sleep_for(2s);  // handshakes the closes end, then the trim
  std::printf("answer after the flood: %.0f ms\n", AnswerMs(port));
  sampling = false;
  sampler.join();
  const std::size_t rss_after = bench::ResidentBytes();
  std::printf("resident memory: start %.1f MiB, peak %.1f MiB, after %.1f MiB (%+.1f MiB)\n",
              MiB(rss_start), MiB(rss_peak.load()), MiB(rss_after),
              MiB(rss_after) - MiB(rss_start));
  std::printf("log lines \"Too many open files\": %ld\n", counter->lines.load());
  server->Stop();
  server.reset();
  std::filesystem::remove_all(root);
  return 0;
}
