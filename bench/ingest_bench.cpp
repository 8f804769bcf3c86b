// End-to-end ingest of a running collector: sends RFC 5424 messages over UDP, TCP (LF and
// octet-counted framing) and TLS (octet-counted), from 1 and from 4 connections, then reads the
// hourly files of the collector's storage until they hold every message of the case or stop
// growing. Prints per case the messages per second from the first send to the last stored row,
// the number lost, and the share of the bare-SQLite rate measured on this machine in this run
// (before the cases and after each round of them; the highest is the reference). With
// --rounds N every case runs N times and its best rate is reported with the most it lost:
// a shared machine's pace drifts by more than the differences worth measuring.
//
// Works against any collector listening on the given ports and storing into the given folder;
// each case marks its messages with its own tag, so earlier rows do not count (the timing assumes
// no other traffic meanwhile).
// Cases without a port are skipped. UDP is offered at a fixed rate (datagrams beyond what the
// collector takes are lost, which is what the figure shows); the streams send as fast as the
// collector reads.
//
// Usage: brd_ingest_bench --init-storage DIR   (an empty storage for a fresh collector)
//        brd_ingest_bench --storage DIR [--host 127.0.0.1] [--udp PORT] [--tcp PORT]
//          [--octet PORT] [--tls PORT] [--ca FILE] [--messages 200000] [--connections 1,4]
//          [--udp-rate 50000] [--text-bytes 200] [--quiet-ms 5000] [--bare-rows 500000]
//          [--rounds 1]
//          [--udp-sources N] [--pid PID]
// --udp-sources N sends each UDP datagram from the next of N loopback source addresses
// (127.1.0.0 and up, set per datagram), so that a flood of new senders reaches the collector;
// --pid names the collector's process, whose peak memory is printed after each case.
// --tcp is a stream port with LF framing, --octet one with octet counting; --tls uses octet
// counting and checks the collector's certificate only when --ca names the issuer.

#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "bench/bench_common.h"
#include "storage/index_schema.h"
#include "storage/storage_files.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Transport { Udp, TcpLf, TcpOctet, Tls };

struct Options {
  fs::path storage;
  std::string host = "127.0.0.1";
  std::uint16_t udp = 0, tcp = 0, octet = 0, tls = 0;
  std::string ca;
  long long messages = 200'000;
  std::vector<int> connections = {1, 4};
  long long udp_rate = 50'000;
  std::size_t text_bytes = 200;
  long long quiet_ms = 5000;
  long long bare_rows = 500'000;
  long long rounds = 1;
  long long udp_sources = 0;
  long long pid = 0;
};

// Sends `text` to `to` from the loopback address 127.1.0.0 + `source` (IP_PKTINFO chooses the
// source address of one datagram on an unbound socket).
void SendFrom(int fd, const sockaddr_in& to, std::uint32_t source, const std::string& text) {
  iovec iov{const_cast<char*>(text.data()), text.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  info.ipi_spec_dst.s_addr = htonl((127u << 24) + (1u << 16) + source);
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  if (::sendmsg(fd, &msg, 0) < 0) throw std::system_error(errno, std::generic_category());
}

// "VmHWM" and "VmRSS" of the process `pid` from /proc, or empty.
std::string ProcessMemory(long long pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return {};
  std::string out;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const std::string_view l(line);
    if (l.starts_with("VmHWM:") || l.starts_with("VmRSS:")) {
      std::string item(l.substr(0, l.find('\n')));
      std::erase(item, '\t');
      if (!out.empty()) out += ", ";
      out += item;
    }
  }
  std::fclose(f);
  return out;
}

const char* Name(Transport t) {
  switch (t) {
    case Transport::Udp: return "udp";
    case Transport::TcpLf: return "tcp-lf";
    case Transport::TcpOctet: return "tcp-octet";
    case Transport::Tls: return "tls";
  }
  return "?";
}

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// One message with its priority prefix; `tag` makes the case's rows findable.
std::string MessageText(const std::string& tag, long long seq, std::size_t text_bytes) {
  std::string text = "<134>" + bench::SyslogBody(static_cast<std::size_t>(seq), text_bytes);
  // The tag opens the free text, after the structured data.
  std::size_t at = text.find("] ");
  at = at == std::string::npos ? text.size() : at + 1;
  text.insert(at, " " + tag + "#" + std::to_string(seq));
  return text;
}

std::string Frame(Transport t, const std::string& message) {
  if (t == Transport::TcpLf) return message + "\n";
  if (t == Transport::TcpOctet || t == Transport::Tls) {
    return std::to_string(message.size()) + " " + message;
  }
  return message;
}

// Sends messages [first, last) of the case over one connection; false on a failure (printed).
bool SendShare(const Options& o, Transport t, const std::string& tag, long long first,
               long long last, long long rate_per_connection) {
  try {
    asio::io_context ioc;
    if (t == Transport::Udp) {
      asio::ip::udp::socket socket(ioc);
      const asio::ip::udp::endpoint to(asio::ip::make_address(o.host), o.udp);
      socket.open(to.protocol());
      sockaddr_in to_v4{};
      if (o.udp_sources > 0) {
        to_v4.sin_family = AF_INET;
        to_v4.sin_port = htons(o.udp);
        to_v4.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
      }
      const auto start = Clock::now();
      for (long long i = first; i < last; ++i) {
        // Paced in steps of 64 datagrams: the offered rate, not the socket's.
        if ((i - first) % 64 == 0 && rate_per_connection > 0) {
          std::this_thread::sleep_until(
              start + std::chrono::microseconds((i - first) * 1'000'000 / rate_per_connection));
        }
        const std::string m = MessageText(tag, i, o.text_bytes);
        if (o.udp_sources > 0) {
          SendFrom(socket.native_handle(), to_v4, static_cast<std::uint32_t>(i % o.udp_sources),
                   m);
        } else {
          socket.send_to(asio::buffer(m), to);
        }
      }
      return true;
    }
    const std::uint16_t port =
        t == Transport::TcpLf ? o.tcp : (t == Transport::TcpOctet ? o.octet : o.tls);
    asio::ip::tcp::resolver resolver(ioc);
    const auto endpoints = resolver.resolve(o.host, std::to_string(port));
    auto send_all = [&](auto& stream) {
      std::string chunk;
      for (long long i = first; i < last; ++i) {
        chunk += Frame(t, MessageText(tag, i, o.text_bytes));
        if (chunk.size() >= 60'000 || i + 1 == last) {
          asio::write(stream, asio::buffer(chunk));
          chunk.clear();
        }
      }
    };
    if (t != Transport::Tls) {
      asio::ip::tcp::socket socket(ioc);
      asio::connect(socket, endpoints);
      send_all(socket);
      socket.shutdown(asio::ip::tcp::socket::shutdown_both);
      return true;
    }
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    if (!o.ca.empty()) {
      ctx.load_verify_file(o.ca);
      ctx.set_verify_mode(asio::ssl::verify_peer);
    } else {
      ctx.set_verify_mode(asio::ssl::verify_none);
    }
    asio::ssl::stream<asio::ip::tcp::socket> stream(ioc, ctx);
    asio::connect(stream.next_layer(), endpoints);
    stream.handshake(asio::ssl::stream_base::client);
    send_all(stream);
    boost::system::error_code ignored;
    stream.shutdown(ignored);  // the collector may close first; the data is sent either way
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", Name(t), e.what());
    return false;
  }
}

// Rows in the hour files from the hour of `from_us` to the hour after `to_us`: all of them, from
// the per-severity totals the writer keeps in Stats (a few pages, so polling it every few
// milliseconds neither competes with the collector for the file nor holds a read snapshot long
// enough to stall its checkpoints), or, with a tag, the case's rows from `from_us` on (a scan of
// the file, done once per case). nullopt when a file that exists cannot be read.
std::optional<long long> CountRows(const fs::path& storage, std::int64_t from_us,
                                   std::int64_t to_us, const std::string& tag) {
  long long total = 0;
  const std::int64_t first_hour = strg::FloorDiv(from_us, strg::kMicrosPerHour);
  const std::int64_t last_hour = strg::FloorDiv(to_us, strg::kMicrosPerHour) + 1;
  for (std::int64_t h = first_hour; h <= last_hour; ++h) {
    const auto hour = static_cast<std::int32_t>(h);
    const fs::path file =
        storage / strg::DayFolderName(static_cast<std::int32_t>(strg::FloorDiv(hour, 24))) /
        strg::HourFileName(hour);
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    sqlite3* db = nullptr;
    const int open = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    bool ok = open == SQLITE_OK;
    if (ok) {
      sqlite3_busy_timeout(db, 2000);
      const char* sql = tag.empty()
                            ? "SELECT coalesce(sum(Count),0) FROM Stats WHERE N>=0 AND N<8;"
                            : "SELECT count(*) FROM Syslogs WHERE Tm>=?1 AND instr(Msg,?2)>0;";
      ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
    }
    if (ok) {
      const std::string mark = " " + tag + "#";
      if (!tag.empty()) {
        sqlite3_bind_int64(stmt, 1, from_us);
        sqlite3_bind_text(stmt, 2, mark.data(), static_cast<int>(mark.size()), SQLITE_TRANSIENT);
      }
      ok = sqlite3_step(stmt) == SQLITE_ROW;
      if (ok) total += sqlite3_column_int64(stmt, 0);
    }
    if (!ok) std::fprintf(stderr, "cannot read %s: %s\n", file.c_str(), sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    if (!ok) return std::nullopt;
  }
  return total;
}

struct CaseResult {
  long long stored = 0;
  double seconds = 0;  // first send to the last growth of the count
  double send_seconds = 0;
  bool send_ok = true;
};

// Timing follows the growth of all rows (the collector is expected to be otherwise idle); the
// stored figure counts the case's own rows once the growth has ended.
CaseResult RunCase(const Options& o, Transport t, int connections, const std::string& tag) {
  CaseResult r;
  // A little margin: the collector stamps messages with its own clock.
  const std::int64_t from_us = NowMicros() - 1'000'000;
  const long long before = CountRows(o.storage, from_us, NowMicros(), {}).value_or(0);
  const auto t0 = Clock::now();
  std::atomic<bool> ok{true};
  std::vector<std::thread> senders;
  for (int c = 0; c < connections; ++c) {
    const long long first = o.messages * c / connections;
    const long long last = o.messages * (c + 1) / connections;
    senders.emplace_back([&, first, last] {
      if (!SendShare(o, t, tag, first, last, o.udp_rate / connections)) ok = false;
    });
  }
  for (std::thread& s : senders) s.join();
  r.send_ok = ok;
  r.send_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  long long grown = 0;
  auto last_growth = Clock::now();
  for (;;) {
    const std::optional<long long> n = CountRows(o.storage, from_us, NowMicros(), {});
    const auto now = Clock::now();
    if (n && *n - before != grown) {
      grown = *n - before;
      last_growth = now;
      r.seconds = std::chrono::duration<double>(now - t0).count();
    }
    if (grown >= o.messages) break;
    if (now - last_growth > std::chrono::milliseconds(o.quiet_ms)) break;
    std::this_thread::sleep_for(10ms);
  }
  r.stored = CountRows(o.storage, from_us, NowMicros(), tag).value_or(0);
  return r;
}

bool ParsePort(const char* text, std::uint16_t& port) {
  const long v = std::strtol(text, nullptr, 10);
  if (v <= 0 || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const char* value = argv[i + 1];
    bool good = true;
    if (key == "--storage") o.storage = value;
    else if (key == "--host") o.host = value;
    else if (key == "--udp") good = ParsePort(value, o.udp);
    else if (key == "--tcp") good = ParsePort(value, o.tcp);
    else if (key == "--octet") good = ParsePort(value, o.octet);
    else if (key == "--tls") good = ParsePort(value, o.tls);
    else if (key == "--ca") o.ca = value;
    else if (key == "--messages") good = (o.messages = std::strtoll(value, nullptr, 10)) > 0;
    else if (key == "--udp-rate") good = (o.udp_rate = std::strtoll(value, nullptr, 10)) > 0;
    else if (key == "--quiet-ms") good = (o.quiet_ms = std::strtoll(value, nullptr, 10)) > 0;
    else if (key == "--bare-rows") good = (o.bare_rows = std::strtoll(value, nullptr, 10)) > 0;
    else if (key == "--udp-sources") {
      o.udp_sources = std::strtoll(value, nullptr, 10);
      good = o.udp_sources > 0 && o.udp_sources <= 16'000'000;
    }
    else if (key == "--pid") good = (o.pid = std::strtoll(value, nullptr, 10)) > 0;
    else if (key == "--rounds") {
      o.rounds = std::strtoll(value, nullptr, 10);
      good = o.rounds > 0 && o.rounds <= 100;
    }
    else if (key == "--text-bytes") {
      const long long v = std::strtoll(value, nullptr, 10);
      good = v >= 100 && v <= 60000;
      o.text_bytes = static_cast<std::size_t>(v);
    } else if (key == "--connections") {
      o.connections.clear();
      for (const char* p = value; *p != '\0';) {
        char* end = nullptr;
        const long c = std::strtol(p, &end, 10);
        if (end == p || c < 1 || c > 64) {
          good = false;
          break;
        }
        o.connections.push_back(static_cast<int>(c));
        p = *end == ',' ? end + 1 : end;
      }
      good = good && !o.connections.empty();
    } else {
      good = false;
    }
    if (!good) {
      std::fprintf(stderr, "bad option %s %s\n", argv[i], value);
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || o.storage.empty()) {
    std::fprintf(stderr,
                 "usage: brd_ingest_bench --storage DIR [--host H] [--udp P] [--tcp P] "
                 "[--octet P] [--tls P] [--ca FILE] [--messages N] [--connections 1,4] "
                 "[--udp-rate R] [--text-bytes B] [--quiet-ms MS] [--bare-rows N] "
                 "[--rounds N] [--udp-sources N] [--pid PID]\n");
    return std::nullopt;
  }
  return o;
}

double MeasureBare(const Options& o) {
  const fs::path folder = bench::MakeTempFolder("brd_ingest_bench");
  if (folder.empty()) return -1;
  std::vector<strg::Message> pool = bench::MessagePool(o.text_bytes);
  const double rate = bench::BareSqliteRate(folder / "bare.swd", pool, o.bare_rows, true);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--init-storage") {
    // A storage for a fresh collector to write into; the server normally makes it.
    if (auto created = strg::CreateStorage(argv[2], "UTC"); !created) {
      std::fprintf(stderr, "cannot create a storage in %s: %s\n", argv[2],
                   created.error().message().c_str());
      return 1;
    }
    return 0;
  }
  const std::optional<Options> parsed = ParseArgs(argc, argv);
  if (!parsed) return 1;
  const Options& o = *parsed;
  if (!fs::is_directory(o.storage)) {
    std::fprintf(stderr, "no storage folder %s\n", o.storage.c_str());
    return 1;
  }
  double bare = MeasureBare(o);
  std::printf("bare SQLite before: %.0f rows/s\n", bare);
  std::fflush(stdout);

  // Per case: the best rate over the rounds and the most messages one round lost.
  struct Row {
    std::string name;
    double best_rate = 0;
    long long most_lost = 0;
    bool send_ok = true;
  };
  std::vector<Row> rows;
  const std::string run = "bench" + std::to_string(::getpid()) + "x" +
                          std::to_string(NowMicros() % 1'000'000);
  int index = 0;
  for (long long round = 1; round <= o.rounds; ++round) {
    std::size_t row = 0;
    for (const auto& [t, port] : {std::pair{Transport::Udp, o.udp}, {Transport::TcpLf, o.tcp},
                                  {Transport::TcpOctet, o.octet}, {Transport::Tls, o.tls}}) {
      if (port == 0) continue;
      for (int c : o.connections) {
        const std::string tag = run + "c" + std::to_string(++index);
        const std::string name = std::string(Name(t)) + " x" + std::to_string(c);
        const CaseResult r = RunCase(o, t, c, tag);
        const double rate = r.seconds > 0 ? double(r.stored) / r.seconds : 0.0;
        std::printf("%-13s sent %lld in %.2f s%s, stored %lld in %.2f s: %.0f messages/s, "
                    "lost %lld\n",
                    name.c_str(), o.messages, r.send_seconds, r.send_ok ? "" : " (send failed)",
                    r.stored, r.seconds, rate, o.messages - r.stored);
        if (o.pid > 0) std::printf("  collector memory: %s\n", ProcessMemory(o.pid).c_str());
        std::fflush(stdout);
        if (row == rows.size()) rows.push_back({name});
        Row& best = rows[row++];
        best.best_rate = std::max(best.best_rate, rate);
        best.most_lost = std::max(best.most_lost, o.messages - r.stored);
        best.send_ok = best.send_ok && r.send_ok;
      }
    }
    const double bare_after = MeasureBare(o);
    bare = std::max(bare, bare_after);
    std::printf("bare SQLite after round %lld: %.0f rows/s; reference %.0f rows/s\n", round,
                bare_after, bare);
    std::fflush(stdout);
  }

  std::printf("%-13s %12s %8s %8s\n", "case", "messages/s", "lost", "of bare");
  int rc = 0;
  for (const Row& row : rows) {
    std::printf("%-13s %12.0f %8lld %7.1f%%\n", row.name.c_str(), row.best_rate, row.most_lost,
                bare > 0 ? 100.0 * row.best_rate / bare : 0.0);
    if (!row.send_ok) rc = 2;
  }
  return rc;
}
