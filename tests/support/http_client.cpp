#include "tests/support/http_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/run_tool.h"

namespace brd_test {

namespace {

// The size check comes first because this form of std::equal reads as many characters from b as a
// has. The casts matter: tolower is undefined for a negative char.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Walks the block line by line. The status line is passed over because its part before a colon, if
// it has one, does not equal a header name. Without a final CR LF, end becomes the size and the
// next start lies past it, which ends the loop.
std::optional<std::string> HttpResult::Header(std::string_view name) const {
  std::size_t at = 0;
  while (at < headers.size()) {
    std::size_t end = headers.find("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    const std::string_view line(headers.data() + at, end - at);
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos &&
                                                  SameText(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    at = end + 2;
  }
  return std::nullopt;
}

// curl's own limit of 30 s is shorter than RunTool's 40 s, so a silent server normally ends curl
// first. Its exit code is not looked at: no reply printed means status 0.
HttpResult Curl(std::uint16_t port, const HttpCall& call) {
  std::vector<std::string> argv = {"curl", "-sS", "-i", "--path-as-is", "--max-time", "30"};
  // With "-X HEAD" curl would wait for the body that Content-Length announces; -I makes it expect
  // none.
  if (call.method == "HEAD") {
    argv.push_back("-I");
  } else {
    argv.insert(argv.end(), {"-X", call.method});
  }
  if (!call.cookie.empty()) argv.insert(argv.end(), {"-H", "Cookie: " + call.cookie});
  if (call.body) {
    // Through standard input: an argument of more than 128 KiB would not reach curl at all.
    argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", "@-"});
  }
  // Extra arguments stand just before the URL, so an option that takes a value must bring it
  // along, or it would swallow the URL.
  argv.insert(argv.end(), call.extra.begin(), call.extra.end());
  if (call.https) argv.push_back("-k");
  argv.push_back((call.https ? "https" : "http") + std::string("://127.0.0.1:") +
                 std::to_string(port) + call.target);
  const ToolResult run =
      RunTool(argv, std::chrono::seconds(40), call.body ? std::string_view(*call.body) : "");
  HttpResult r;
  // With -i every reply's headers come first; a 100 Continue would come before the real one.
  std::size_t start = 0;
  // For "HTTP/1.1 100 Continue" and then a 200, the first split is at 21, so the next reply is
  // looked for at 25 and overwrites the first. The loop stops at the first status other than 100,
  // so a body that itself begins with "HTTP/" is not taken for another reply.
  for (;;) {
    const std::size_t split = run.out.find("\r\n\r\n", start);
    if (run.out.compare(start, 5, "HTTP/") != 0 || split == std::string::npos) break;
    r.headers = run.out.substr(start, split + 2 - start);
    r.body = run.out.substr(split + 4);
    const std::size_t space = r.headers.find(' ');
    r.status = space == std::string::npos ? 0 : std::atoi(r.headers.c_str() + space + 1);
    start = split + 4;
    if (r.status != 100) break;
  }
  return r;
}

std::string LoginSid(std::uint16_t port, std::string_view user, std::string_view password,
                     HttpResult* result) {
  HttpCall call;
  call.method = "POST";
  call.target = "/api/login";
  call.body = boost::json::serialize(
      boost::json::object{{"username", user}, {"password", password}});
  HttpResult r = Curl(port, call);
  std::string sid;
  if (r.status == 200) {
    const std::string cookie = r.Header("Set-Cookie").value_or("");
    // For "sid=abc; Path=/" the semicolon is at 7, so 3 characters are taken from position 4.
    // Without a semicolon the count is huge and substr stops at the end of the text.
    if (cookie.rfind("sid=", 0) == 0) sid = cookie.substr(4, cookie.find(';') - 4);
  }
  // Handed over whatever the status, so a test can look at a refused login too.
  if (result) *result = std::move(r);
  return sid;
}

namespace {

HttpCall LoginCall(std::string_view user, std::string_view password) {
  HttpCall call;
  call.method = "POST";
  call.target = "/api/login";
  call.body = boost::json::serialize(
      boost::json::object{{"username", user}, {"password", password}});
  return call;
}

}  // namespace

int LoginFrom(std::uint16_t port, const std::string& source, std::string_view user,
              std::string_view password) {
  HttpCall call = LoginCall(user, password);
  call.extra = {"--interface", source};
  return Curl(port, call).status;
}

int CookieJar::Login(std::string_view user, std::string_view password) {
  HttpCall call = LoginCall(user, password);
  // Only -c here: curl writes the jar but does not read it, so an older session in the file is not
  // sent with the login.
  call.extra = {"-c", file_};
  return Curl(port_, call).status;
}

HttpResult CookieJar::Call(const std::string& method, const std::string& target,
                           std::optional<std::string> body) const {
  HttpCall call;
  call.method = method;
  call.target = target;
  call.body = std::move(body);
  // The same file is read and written, so calls on one jar must follow each other, not overlap.
  call.extra = {"-b", file_, "-c", file_};
  return Curl(port_, call);
}

std::string RawHttp(std::uint16_t port, std::string_view request) {
  return RunTool({"nc", "127.0.0.1", std::to_string(port)}, std::chrono::seconds(30), request)
      .out;
}

// One thread sends and receives through poll, so a large request and a large reply cannot block
// each other. The connect is still blocking and happens before the limit starts to count. If the
// socket or the connect fails, the result is an empty reply with closed false.
RawExchange RawSocketHttp(std::uint16_t port, std::string_view request, bool half_close,
                          std::chrono::milliseconds limit) {
  RawExchange result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return result;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string_view to_send = request;
  bool sending = true;
  // Runs its effect once, after the last byte or a send error. From then on POLLOUT is no longer
  // asked for; an idle writable socket would otherwise wake poll at once, again and again.
  auto finish_sending = [&] {
    if (!sending) return;
    sending = false;
    if (half_close) ::shutdown(fd, SHUT_WR);
  };
  if (to_send.empty()) finish_sending();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int n = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // After a timeout the next round finds no time left and leaves the loop with closed still
    // false.
    if (n <= 0) continue;
    if (sending && (pfd.revents & POLLOUT) != 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
      // test process. A partial send just shortens to_send: 600 of 1000 bytes taken leaves 400 for
      // the next round.
      const ssize_t sent = ::send(fd, to_send.data(), to_send.size(), MSG_NOSIGNAL);
      if (sent > 0) to_send.remove_prefix(static_cast<std::size_t>(sent));
      if ((sent < 0 && errno != EINTR && errno != EAGAIN) || to_send.empty()) finish_sending();
    }
    // A hang-up or error also goes on to recv, which first hands out bytes still buffered and then
    // reports the end.
    if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      result.closed = true;
      break;
    }
    result.reply.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return result;
}

// "HTTP/1.1 404 Not Found" has its first space at 8, and the 3 characters after it give 404.
// Unlike Curl, this does not skip a 100 Continue.
int RawStatus(std::string_view reply) {
  if (reply.rfind("HTTP/", 0) != 0) return 0;
  const std::size_t space = reply.find(' ');
  return space == std::string_view::npos ? 0 : std::atoi(std::string(reply.substr(space + 1, 3)).c_str());
}

}  // namespace brd_test
