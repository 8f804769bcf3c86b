// The management API's listener while one client address holds as many idle connections as
// the listener takes in all: a child process opens CONNECTIONS connections from 127.0.0.1,
// says nothing, and opens a new one for every one the server closes, for SECONDS. Meanwhile a
// logged-in client on 127.0.0.2 asks GET general every 100 ms, each time on a new connection
// (curl), as a console whose connection was closed does. Prints how many of its requests were
// answered 200, their median and longest times, and how many connections the server closed on
// the holder.
// Usage: brd_api_hold_bench [SECONDS=15] [CONNECTIONS=1000] [http|https]. Works in a new
// temporary data folder on 127.0.0.1.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "bench/bench_common.h"
#include "web_ui/server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A blocking connect from 127.0.0.1 to the port; -1 when it fails.
int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The holding side, in a process of its own so that its descriptors do not count against the
// server's: `connections` idle connections, each one the server closes opened again, until
// `seconds` have passed. Writes the number of closes it saw to `done_pipe`.
[[noreturn]] void Holder(int port_pipe, int done_pipe, long connections, int seconds) {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
  std::uint16_t port = 0;
  if (::read(port_pipe, &port, sizeof port) != sizeof port) ::_exit(1);
  std::vector<int> fds(static_cast<std::size_t>(connections), -1);
  long closes = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    for (int& fd : fds)
      if (fd < 0) fd = Connect(port);
    std::vector<pollfd> polled;
    for (int fd : fds)
      if (fd >= 0) polled.push_back({fd, POLLRDHUP, 0});
    if (::poll(polled.data(), polled.size(), 10) <= 0) continue;
    for (const pollfd& p : polled) {
      if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
      ::close(p.fd);
      std::replace(fds.begin(), fds.end(), p.fd, -1);
      ++closes;
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  (void)::write(done_pipe, &closes, sizeof closes);
  ::_exit(0);
}

// curl from 127.0.0.2 with the cookie jar; the exit code, -1 when it could not run. `extra` go
// before the URL.
int Curl(const std::vector<std::string>& extra, const std::string& url, const std::string& jar,
         std::string* status) {
  std::vector<std::string> args = {"curl", "-sk", "--interface", "127.0.0.2", "--max-time", "5",
                                   "-b", jar, "-c", jar, "-o", "/dev/null", "-w",
                                   "%{http_code}"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  if (spawned != 0) return -1;
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  if (status) *status = text;
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 15;
  const long connections = argc > 2 ? std::max(1L, std::atol(argv[2])) : 1000;
  const bool https = argc > 3 && std::string(argv[3]) == "https";

  int port_pipe[2], done_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(done_pipe) != 0) return 1;
  const pid_t child = ::fork();  // before any thread exists
  if (child == 0) Holder(port_pipe[0], done_pipe[1], connections, seconds);

  spdlog::set_level(spdlog::level::warn);
  const std::filesystem::path root = bench::MakeTempFolder("brd-api-hold-bench");
  if (root.empty()) return 1;
  ::setenv("BRINDLE_PROGRAMDATA", root.c_str(), 1);
  bench::ApiServerOptions options;
  options.https = https;
  auto server = bench::StartApiServer(options);
  if (!server) return 1;
  const std::uint16_t port = server->Port();
  const std::string base =
      std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/api/";
  const std::string jar = (root / "jar").string();
  std::string status;
  Curl({"-H", "Content-Type: application/json", "-d",
        std::string(R"({"username":"bench","password":")") + bench::kBenchPassword + "\"}"},
       base + "login", jar, &status);
  if (status != "200") {
    std::printf("login failed: %s\n", status.c_str());
    return 1;
  }

  (void)::write(port_pipe[1], &port, sizeof port);
  std::this_thread::sleep_for(1s);  // the holder's connections opened
  std::vector<double> times;
  int asked = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds - 1);
  while (Clock::now() < end) {
    const auto start = Clock::now();
    ++asked;
    if (Curl({}, base + "general", jar, &status) == 0 && status == "200")
      times.push_back(Ms(Clock::now() - start));
    std::this_thread::sleep_until(start + 100ms);
  }
  long closes = 0;
  (void)::read(done_pipe[0], &closes, sizeof closes);
  ::waitpid(child, nullptr, 0);
  std::sort(times.begin(), times.end());
  std::printf("%s, %ld connections held from 127.0.0.1 for %d s; the server closed %ld of them\n",
              https ? "HTTPS" : "HTTP", connections, seconds, closes);
  std::printf("logged-in client on 127.0.0.2: %zu of %d answered 200", times.size(), asked);
  if (!times.empty())
    std::printf(", median %.0f ms, longest %.0f ms", times[times.size() / 2], times.back());
  std::printf(" (curl started each time)\n");
  server->Stop();
  server.reset();
  std::filesystem::remove_all(root);
  return 0;
}
