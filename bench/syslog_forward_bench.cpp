// Messages per second through the syslog forwarder: one forwarder sends pre-rendered texts of
// 200 bytes over UDP, TCP (octet counting) and TLS 1.2 and TLS 1.3 to a sink on 127.0.0.1 that
// runs on a thread of this program and only counts bytes. Each run connects once and is timed
// from the first Send to the last; the TLS sink's certificate is made by the openssl tool.
// Usage: brd_syslog_forward_bench [messages]   (default 200000)

#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
// Before Boost.Asio, whose read_until brings in Boost.Regex with its default matching bound.
#include "core/regex_limit.h"
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "features/exprt_syslog.h"
#include "syslog/enclosure.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using asio::ip::tcp;
using asio::ip::udp;

constexpr std::size_t kTextBytes = 200;

bool RunOpenssl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Counts the bytes of every stream accepted on `acceptor` until the run ends.
struct StreamSink {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::atomic<std::uint64_t> bytes{0};
  std::thread thread;

  template <class Stream, class Prepare>
  void Start(Prepare prepare) {
    thread = std::thread([this, prepare] {
      boost::system::error_code ec;
      tcp::socket socket(ioc);
      acceptor.accept(socket, ec);
      if (ec) return;
      auto stream = prepare(socket);
      if (!stream) return;
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const std::size_t n = stream->read_some(asio::buffer(buffer), ec);
        if (ec) return;
        bytes += n;
      }
    });
  }
  std::uint16_t Port() const { return acceptor.local_endpoint().port(); }
  void Join() {
    if (thread.joinable()) thread.join();
  }
};

double Run(const std::string& exp_text, std::int64_t messages, std::string& error) {
  syslog::Enclosure enclosure(nullptr);
  feature::ExprtSyslog exporter;
  if (auto r = exporter.Init(json::parse(exp_text), enclosure); !r) {
    error = r.error().message();
    return -1;
  }
  const std::string text(kTextBytes, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < messages; ++i) {
    if (auto r = exporter.Send(text); !r) {
      error = r.error().message();
      return -1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(messages) / seconds;
}

std::string Exp(const char* protocol, std::uint16_t port, int version = 12) {
  return std::string(R"({"server":"127.0.0.1","format_type":3,"protocol":")") + protocol +
         R"(","port":)" + std::to_string(port) + R"(,"tls":{"version":)" + std::to_string(version) +
         "}}";
}

void Report(const char* name, double rate, const std::string& error, std::uint64_t received,
            std::int64_t messages) {
  if (rate < 0) {
    std::printf("%-8s failed: %s\n", name, error.c_str());
    return;
  }
  std::printf("%-8s %10.0f messages/s  (%llu of %lld messages arrived)\n", name, rate,
              static_cast<unsigned long long>(received), static_cast<long long>(messages));
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t messages = argc > 1 ? std::atoll(argv[1]) : 200'000;
  spdlog::set_level(spdlog::level::err);  // the unverified-TLS warning is expected here
  char dir_template[] = "/tmp/brd-fwd-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  const fs::path cert = dir / "cert.pem", key = dir / "key.pem";
  if (!RunOpenssl({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-days", "1", "-noenc", "-keyout", key.string(),
                   "-out", cert.string(), "-subj", "/CN=localhost"})) {
    std::fprintf(stderr, "the openssl tool could not make a certificate\n");
    fs::remove_all(dir);
    return 1;
  }
  std::printf("%lld messages of %zu bytes each\n", static_cast<long long>(messages), kTextBytes);
  std::string error;

  {  // UDP: datagrams the sink cannot take are dropped by the system, not by the forwarder.
    asio::io_context ioc;
    udp::socket sink(ioc, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    sink.set_option(asio::socket_base::receive_buffer_size(8 << 20));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> received{0};
    std::thread reader([&] {
      std::vector<char> buffer(65536);
      boost::system::error_code ec;
      while (!stop) {
        const std::size_t n = sink.receive(asio::buffer(buffer), 0, ec);
        if (ec) return;
        if (n > 0) ++received;  // the shutdown at the end wakes the read with nothing
      }
    });
    const double rate = Run(Exp("UDP", sink.local_endpoint().port()), messages, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    boost::system::error_code ignored;
    sink.shutdown(asio::socket_base::shutdown_both, ignored);
    sink.close(ignored);
    reader.join();
    Report("UDP", rate, error, received, messages);
  }

  // Stream sinks count messages as bytes over the frame "200 " plus the text.
  {
    StreamSink sink;
    sink.Start<tcp::socket>([](tcp::socket& s) { return &s; });
    const double rate = Run(Exp("TCP", sink.Port()), messages, error);
    sink.Join();  // the forwarder closed its connection when Run returned
    Report("TCP", rate, error, sink.bytes / (kTextBytes + 4), messages);
  }
  for (const int version : {12, 13}) {
    asio::ssl::context context(version == 13 ? asio::ssl::context::tlsv13_server
                                             : asio::ssl::context::tlsv12_server);
    context.use_certificate_chain_file(cert.string());
    context.use_private_key_file(key.string(), asio::ssl::context::pem);
    StreamSink sink;
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
    sink.Start<void>([&](tcp::socket& s) -> asio::ssl::stream<tcp::socket&>* {
      tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(s, context);
      boost::system::error_code ec;
      tls->handshake(asio::ssl::stream_base::server, ec);
      return ec ? nullptr : tls.get();
    });
    const double rate = Run(Exp("TLS", sink.Port(), version), messages, error);
    sink.Join();
    Report(version == 13 ? "TLS 1.3" : "TLS 1.2", rate, error, sink.bytes / (kTextBytes + 4),
           messages);
  }
  fs::remove_all(dir);
  return 0;
}
