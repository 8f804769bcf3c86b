// brd7-apicli: one request to a server's management API from the command line, through the
// console's client (login, session cookie, retries). The password comes from the environment
// variable BRD7_PASSWORD or, when that is unset, from the terminal (without echo) or stdin; it
// is never taken from the command line, where other users could read it.
//
// Output: the first line on stdout is "status: <n>" (200 with a body, 204 without one, or the
// status of the server's error reply); then the body. Other failures go to stderr. Exit code 0
// on success, 1 on a failure, 2 on a usage error.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include <openssl/crypto.h>

#include "Manager/RemoteConnection/remote_connection.h"

namespace {

constexpr const char* kUsage =
    "usage: brd7-apicli [--secure] [--allow-self-signed] [--port N] --host HOST --user USER\n"
    "                   get|put|post|delete|options RESOURCE [BODY|@FILE|-]\n"
    "  RESOURCE is the path below /api/, e.g. general or \"preference?name=x\".\n"
    "  The password is read from BRD7_PASSWORD, else from the terminal or stdin.\n";

int Usage(std::string_view why) {
  std::cerr << "brd7-apicli: " << why << "\n" << kUsage;
  return 2;
}

std::string ReadPassword() {
  if (const char* env = std::getenv("BRD7_PASSWORD")) return env;
  std::string line;
  if (isatty(STDIN_FILENO)) {
    std::cerr << "Password: " << std::flush;
    termios old{};
    const bool saved = tcgetattr(STDIN_FILENO, &old) == 0;
    if (saved) {
      termios quiet = old;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::getline(std::cin, line);
    if (saved) tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << "\n";
  } else {
    std::getline(std::cin, line);
  }
  return line;
}

bool ReadBody(const std::string& arg, std::string& body) {
  if (arg == "-") {
    body.assign(std::istreambuf_iterator<char>(std::cin), {});
    return true;
  }
  if (arg.starts_with('@')) {
    std::ifstream file(arg.substr(1), std::ios::binary);
    if (!file) return false;
    body.assign(std::istreambuf_iterator<char>(file), {});
    return true;
  }
  body = arg;
  return true;
}

// An IPv6 address as a URL writes it: in brackets.
std::string HostForUrl(const std::string& host) {
  if (host.find(':') == std::string::npos || host.starts_with('[')) return host;
  return "[" + host + "]";
}

// A failed request: the server's answer when there was one ("status: N" and its body, as for
// a success), and the error on stderr.
int Fail(const boost::system::error_code& ec, const RemoteConnection& connection,
         const ConnProps& props) {
  if (connection.LastErrorStatus() != 0) {
    const std::string& body = connection.LastErrorBody();
    std::cout << "status: " << connection.LastErrorStatus() << "\n" << body;
    if (!body.empty() && body.back() != '\n') std::cout << "\n";
  } else if (ec.category() == HttpCategory()) {
    std::cout << "status: " << ec.value() << "\n";
  }
  // What was tried and why it failed: the category's code alone does not tell a refused
  // connection from a wrong host or a certificate that was not trusted.
  std::cerr << "brd7-apicli: " << (props.secure ? "https://" : "http://")
            << HostForUrl(props.server) << ":" << props.port << ": "
            << ec.category().name() << " " << ec.value() << ": " << ec.message();
  if (!connection.LastCause().empty() && connection.LastCause() != ec.message())
    std::cerr << " (" << connection.LastCause() << ")";
  std::cerr << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ConnProps props;
  std::string verb, resource, body_arg;
  bool have_body = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--secure") {
      props.secure = true;
    } else if (arg == "--allow-self-signed") {
      props.allow_self_signed = true;
    } else if (arg == "--port") {
      const char* v = value();
      const long port = v ? std::strtol(v, nullptr, 10) : 0;
      if (port < 1 || port > 65535) return Usage("--port needs a number of 1..65535");
      props.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--host") {
      const char* v = value();
      if (!v) return Usage("--host needs a value");
      props.server = v;
    } else if (arg == "--user") {
      const char* v = value();
      if (!v) return Usage("--user needs a value");
      props.username = v;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.starts_with("--")) {
      return Usage("unknown option " + std::string(arg));
    } else if (verb.empty()) {
      verb = arg;
    } else if (resource.empty()) {
      resource = arg;
    } else if (!have_body) {
      body_arg = arg;
      have_body = true;
    } else {
      return Usage("too many arguments");
    }
  }
  if (props.server.empty() || props.username.empty() || verb.empty() || resource.empty())
    return Usage("--host, --user, a method and a resource are needed");
  std::string method;
  for (char c : verb) method += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (method != "GET" && method != "PUT" && method != "POST" && method != "DELETE" &&
      method != "OPTIONS")
    return Usage("unknown method " + verb);
  std::string body;
  if (have_body && !ReadBody(body_arg, body)) {
    std::cerr << "brd7-apicli: cannot read " << body_arg.substr(1) << "\n";
    return 1;
  }

  props.password = ReadPassword();
  RemoteConnection connection;
  auto connected = connection.Connect(props);
  OPENSSL_cleanse(props.password.data(), props.password.size());
  if (!connected) return Fail(connected.error(), connection, props);

  int code = 0;
  if (method == "OPTIONS") {
    auto allowed = connection.GetAllowedMethods(resource);
    if (!allowed) {
      code = Fail(allowed.error(), connection, props);
    } else {
      std::cout << "status: 204\nallowed:";
      for (const auto& [bit, name] : {std::pair{kAllowGet, "GET"}, std::pair{kAllowPut, "PUT"},
                                      std::pair{kAllowPost, "POST"},
                                      std::pair{kAllowDelete, "DELETE"}})
        if (*allowed & bit) std::cout << " " << name;
      std::cout << "\n";
    }
  } else {
    auto reply = connection.Request(method, resource, body);
    if (!reply) {
      code = Fail(reply.error(), connection, props);
    } else {
      std::cout << "status: " << (reply->empty() ? 204 : 200) << "\n" << *reply;
      if (!reply->empty() && reply->back() != '\n') std::cout << "\n";
    }
  }
  connection.Close();
  return code;
}
