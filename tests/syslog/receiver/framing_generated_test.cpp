// A generated stream against a real TCP or TLS listener: seeded random messages of every length,
// from one byte to far beyond max_msg_len (counts of one to nine digits, frames and lines of
// exactly the limit and one byte either side), both framings mixed on one connection, and lines
// that begin with a count no frame has, written in pieces that end at random offsets, inside
// counts and at max_msg_len among them. At some of those offsets the test waits until the
// listener has read every byte written, so that one of its reads ends there. Every message must
// arrive once, in order, cut exactly where it is over the limit, with one warning per cut
// message and per count no frame has, and nothing else.
// The short run in the suite has a fixed seed; BRD_FRAMING_SEED and BRD_FRAMING_MESSAGES (per
// transport) run any other, e.g. BRD_FRAMING_SEED=7 BRD_FRAMING_MESSAGES=100000, and
// BRD_FRAMING_MAX_MSG_LEN sets the listeners' max_msg_len (3 to 65515, default 10000).

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/log.h"
#include "syslog/receiver/tcp_interface.h"
#include "syslog/receiver/tls_interface.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_clients.h"

namespace {
namespace framing_generated {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brd_test::StreamWriter;

constexpr std::size_t kDefaultMaxMsgLen = 10000;
// A client address may cause five lines per ten seconds (the receiver's log limiter); a cut
// message causes one, and so does a count no frame has, so a connection carries at most five
// and each comes from an address of its own, used again only when its interval is over. The
// limiter keeps 1024 addresses.
constexpr std::size_t kLinesPerConnection = 5;
constexpr std::size_t kAddresses = 1000;
constexpr auto kAddressRest = std::chrono::milliseconds(10500);
constexpr std::uint64_t kFixedSeed = 20261217;
constexpr std::size_t kFixedMessages = 2000;  // per transport

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// What the listener said about each client, from its own log lines: the bytes it read (trace
// level), the messages it cut, and any other warning or error.
class ClientLines final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Counts {
    std::uint64_t read = 0;
    std::size_t cuts = 0;
    std::size_t bad_counts = 0;
    std::size_t other = 0;  // warnings and errors other than those and the cuts' advice
  };
  Counts For(const std::string& client) {
    std::lock_guard lock(mutex_);
    return counts_[client];
  }
  // Waits until the listener has read `bytes` bytes of `client`'s stream.
  bool WaitRead(const std::string& client, std::uint64_t bytes, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return read_cv_.wait_for(lock, limit, [&] { return counts_[client].read >= bytes; });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    constexpr std::string_view kClient = "[Receiver] (Client ";
    if (!text.starts_with(kClient)) return;
    const std::size_t end = text.find(") ");
    if (end == std::string_view::npos) return;
    Counts& counts = counts_[std::string(text.substr(kClient.size(), end - kClient.size()))];
    const std::string_view rest = text.substr(end + 2);
    if (msg.level == spdlog::level::trace) {
      constexpr std::string_view kRead = " octet(s) have been received.";
      if (rest.ends_with(kRead)) {
        counts.read += std::strtoull(std::string(rest).c_str(), nullptr, 10);
        read_cv_.notify_all();
      }
    } else if (rest.starts_with("The message was truncated because it exceeded")) {
      ++counts.cuts;
    } else if (rest.starts_with("A message began with the octet count")) {
      ++counts.bad_counts;
    } else if (!rest.starts_with("Recommendation:") && msg.level >= spdlog::level::warn) {
      ++counts.other;
    }
  }
  void flush_() override {}

 private:
  std::map<std::string, Counts> counts_;
  std::condition_variable_any read_cv_;
};

// One connection's stream and what the listener must make of it.
struct Connection {
  std::string stream;
  // Where a write ends, and whether the listener must have read everything before the next
  // write goes (then one of its reads ends exactly there).
  std::vector<std::pair<std::size_t, bool>> pieces;
  std::vector<std::string> expected;
  std::size_t cuts = 0;
  std::size_t bad_counts = 0;
  std::size_t Lines() const { return cuts + bad_counts; }
};

// How one message is framed: by its count, by a line end, or as a line that begins with a
// count no frame has (and ends at a line end or right at the next frame's count).
enum class Framing { Counted, Line, BadCount };

class Generator {
 public:
  Generator(std::uint64_t seed, std::size_t max_msg_len) : max_(max_msg_len), rng_(seed) {
    // Filler: counted frames may hold any byte, line ends included; lines hold no delimiter.
    static constexpr char kAny[] = "abcdefghijklmnopqrstuvwxyz0123456789 <>[]=\r\n\0";
    const std::string any(kAny, sizeof kAny - 1);
    const std::string printable = "abcdefghijklmnopqrstuvwxyz0123456789 <>[]=.:-";
    // Behind a count no frame has, nothing that could begin a frame: no digit, no "<".
    const std::string plain = "abcdefghijklmnopqrstuvwxyz []=.:-";
    for (std::size_t i = 0; i < kFiller; ++i) {
      counted_filler_ += any[Uniform(0, any.size() - 1)];
      line_filler_ += printable[Uniform(0, printable.size() - 1)];
      plain_filler_ += plain[Uniform(0, plain.size() - 1)];
    }
  }

  std::size_t Uniform(std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // A connection of about `messages` messages; `huge` adds a counted frame of that many digits
  // (8 or 9) when not 0.
  Connection Make(std::size_t messages, int huge) {
    Connection c;
    const int mix = static_cast<int>(Uniform(0, 4));  // 0: counted only, 1: lines only, else both
    const std::size_t huge_at = huge != 0 ? Uniform(0, messages - 1) : messages;
    bool glued = false;  // the message before ends right where this one's count begins
    for (std::size_t i = 0; i < messages; ++i) {
      const std::size_t lines = c.Lines() + (i < huge_at && huge_at < messages ? 1 : 0);
      const bool last = i + 1 == messages;
      Framing framing = mix == 0 || (mix != 1 && Chance(0.5)) || i == huge_at || glued
                            ? Framing::Counted
                            : Framing::Line;
      if (!glued && i != huge_at && lines + 2 <= kLinesPerConnection && Chance(0.03))
        framing = Framing::BadCount;
      const bool may_cut = lines + (framing == Framing::BadCount ? 1 : 0) < kLinesPerConnection;
      std::size_t length = i == huge_at ? Power10(huge - 1) + Uniform(0, 99999) : Length(may_cut);
      if (!may_cut && i != huge_at) length = std::min(length, max_);
      // A line without its end: the last one, or a bad count's before a frame.
      bool unterminated = false;
      if (framing == Framing::Line) unterminated = last && Chance(0.3);
      if (framing == Framing::BadCount) unterminated = !last && Chance(0.5);
      Add(c, framing, length, unterminated);
      glued = framing == Framing::BadCount && unterminated;
    }
    return c;
  }

 private:
  static constexpr std::size_t kFiller = 1 << 20;

  static std::size_t Power10(int n) {
    std::size_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
  }

  // Lengths across the whole range, the limit's edges more often than by chance.
  std::size_t Length(bool may_cut) {
    const std::size_t pick = Uniform(0, 99);
    if (pick < 40) return Uniform(1, std::min<std::size_t>(200, max_));
    if (pick < 65) return Uniform(1, max_);
    if (pick < 80) return max_ - 2 + Uniform(0, 4);  // the limit, two either side
    if (!may_cut) return Uniform(1, max_);
    if (pick < 95) return Uniform(max_ + 1, std::max<std::size_t>(max_ + 3, 99999));
    // Six and seven digits; with a small limit (reads of a few bytes) six only.
    return Power10(max_ < 1000 ? 5 : static_cast<int>(Uniform(5, 6))) + Uniform(0, 99999);
  }

  std::string Content(std::size_t length, bool counted) {
    std::string text = "<" + std::to_string(Uniform(0, 191)) + ">m" + std::to_string(serial_++) +
                       ' ';
    const std::string& filler = counted ? counted_filler_ : line_filler_;
    while (text.size() < length) {
      const std::size_t from = Uniform(0, kFiller - 1);
      text.append(filler, from, std::min(kFiller - from, length - text.size()));
    }
    text.resize(length);
    return text;
  }

  // Digits of a count no frame has: a leading zero, or ten digits and more.
  std::string BadCount() {
    std::string digits = Chance(0.5) ? "0" : std::to_string(Uniform(1, 9));
    const std::size_t size = digits == "0" ? Uniform(1, 5) : Uniform(10, 14);
    while (digits.size() < size) digits += static_cast<char>('0' + Uniform(0, 9));
    return digits;
  }

  // A line that begins with a count no frame has; it ends with a byte that is not a digit, so
  // that a count right behind it begins a frame.
  std::string BadCountLine(std::size_t length) {
    std::string text = BadCount() + " <" + std::to_string(Uniform(0, 191)) + ">m" +
                       std::to_string(serial_++) + ' ';
    while (text.size() + 1 < length) {
      const std::size_t from = Uniform(0, kFiller - 1);
      text.append(plain_filler_, from, std::min(kFiller - from, length - 1 - text.size()));
    }
    text += 'z';
    return text;
  }

  void Add(Connection& c, Framing framing, std::size_t length, bool unterminated) {
    const bool counted = framing == Framing::Counted;
    const std::string content =
        framing == Framing::BadCount ? BadCountLine(length) : Content(length, counted);
    length = content.size();
    const std::size_t start = c.stream.size();
    std::size_t content_start = start;
    if (counted) {
      const std::string count = std::to_string(length);
      c.stream += count + ' ';
      content_start += count.size() + 1;
      // A read that ends inside the count, or right after its space.
      if (Chance(0.15)) c.pieces.emplace_back(start + Uniform(1, count.size() + 1), true);
    }
    c.stream += content;
    if (framing == Framing::BadCount) {
      ++c.bad_counts;
      // A read that ends inside the digits or right after them.
      if (Chance(0.3)) c.pieces.emplace_back(start + Uniform(1, content.find('<')), true);
    }
    if (!counted && !unterminated) {
      static constexpr std::string_view kEnds[] = {"\n", "\r\n", "\r", std::string_view("\0", 1)};
      c.stream += kEnds[Uniform(0, 3)];
    }
    // Empty lines, and line ends after frames, are skipped.
    if (!unterminated && Chance(0.1)) c.stream += std::string(Uniform(1, 2), '\n');
    // A read that ends at the limit (the line or frame is complete there, or must be cut), one
    // byte either side, or anywhere in the message.
    if (length + 1 >= max_ && Chance(0.5)) {
      const std::size_t at = content_start + max_ - 1 + Uniform(0, 2);
      if (at < c.stream.size()) c.pieces.emplace_back(at, true);
    }
    if (Chance(0.1)) c.pieces.emplace_back(start + Uniform(1, c.stream.size() - start), true);
    if (Chance(0.3)) c.pieces.emplace_back(start + Uniform(1, c.stream.size() - start), false);
    c.expected.push_back(content.substr(0, max_));
    if (length > max_) ++c.cuts;
  }

  const std::size_t max_;
  std::mt19937_64 rng_;
  std::string counted_filler_;
  std::string line_filler_;
  std::string plain_filler_;
  std::uint64_t serial_ = 0;
};

class FramingGeneratedTest : public brd_test::DataRootTest,
                             public ::testing::WithParamInterface<StreamWriter::Kind> {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    if (Tls()) {
      const brd_test::TestPki& pki = brd_test::GetTestPki();
      if (!pki.Ok()) GTEST_SKIP() << "the openssl tool could not make certificates";
      const fs::path store = core::GetCertificatesDir(true);
      fs::create_directories(store);
      brd_test::WriteText(store / "server.pem",
                          brd_test::JoinPemFiles(pki.server_cert, pki.server_key));
    }
    // The per-read trace lines tell when the listener has read a piece; the console shows
    // only errors meanwhile.
    core::SetConsoleLogLevel(spdlog::level::err);
    old_level_ = spdlog::default_logger()->level();
    spdlog::set_level(spdlog::level::trace);
    core::AddLogSink(lines_);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  void TearDown() override {
    if (listener_) listener_->Stop();
    listener_.reset();
    work_.reset();
    for (auto& t : threads_) t.join();
    core::RemoveLogSink(lines_);
    spdlog::set_level(old_level_);
    core::SetConsoleLogLevel(spdlog::level::trace);
    DataRootTest::TearDown();
  }

  bool Tls() const { return GetParam() == StreamWriter::Kind::Tls; }

  void Open() {
    const auto deliver = [this](syslog::ReceiveTime, std::string_view,
                                const asio::ip::address& from, std::string_view text) {
      std::lock_guard lock(mutex_);
      received_[from.to_string()].emplace_back(text);
    };
    if (Tls()) {
      syslog::TlsIntfConfig entry;
      entry.addr = "127.0.0.1";
      entry.port = 0;
      entry.max_msg_len = static_cast<std::uint16_t>(max_msg_len_);
      entry.tls.certificate = "server";
      auto opened = syslog::TlsInterface::Create(ioc_, entry, deliver, {});
      ASSERT_TRUE(opened) << opened.error().message();
      listener_ = *opened;
    } else {
      syslog::TcpIntfConfig entry;
      entry.addr = "127.0.0.1";
      entry.port = 0;
      entry.max_msg_len = static_cast<std::uint16_t>(max_msg_len_);
      auto opened = syslog::TcpInterface::Create(ioc_, entry, deliver, {});
      ASSERT_TRUE(opened) << opened.error().message();
      listener_ = *opened;
    }
  }

  // Sends one connection from an address of its own and checks what the listener made of it.
  // False once something went wrong, so that a failing run stops at its first bad connection.
  bool Run(const Connection& c, std::uint32_t source) {
    std::vector<std::pair<std::size_t, bool>> pieces = c.pieces;
    pieces.emplace_back(c.stream.size(), false);
    std::sort(pieces.begin(), pieces.end());
    const std::string address = asio::ip::address_v4(source).to_string();
    std::string client;
    {
      StreamWriter writer(listener_->LocalPort(), GetParam(), source);
      if (!writer.Connected()) {
        ADD_FAILURE() << "no connection from " << address;
        return false;
      }
      client = (Tls() ? "TLS/" : "TCP/") + address + ':' + std::to_string(writer.LocalPort());
      std::size_t done = 0;
      for (const auto& [end, read_here] : pieces) {
        if (end > done && !writer.Write(std::string_view(c.stream).substr(done, end - done))) {
          ADD_FAILURE() << client << ": the write up to offset " << end << " failed";
          return false;
        }
        done = std::max(done, end);
        if (read_here && !lines_->WaitRead(client, done, 60s)) {
          ADD_FAILURE() << client << ": the listener did not read up to offset " << done;
          return false;
        }
      }
      if (!lines_->WaitRead(client, c.stream.size(), 60s)) {
        ADD_FAILURE() << client << ": the listener did not read the whole stream";
        return false;
      }
    }  // the client closes: the listener delivers what it holds and ends the session
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (listener_->SessionCount() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    std::vector<std::string> got;
    {
      std::lock_guard lock(mutex_);
      got = std::move(received_[address]);
      received_.erase(address);
    }
    const ClientLines::Counts counts = lines_->For(client);
    bool ok = true;
    if (got != c.expected) {
      ok = false;
      const auto differ = std::mismatch(got.begin(), got.end(), c.expected.begin(),
                                        c.expected.end());
      const std::size_t at = static_cast<std::size_t>(differ.first - got.begin());
      ADD_FAILURE() << client << ": " << got.size() << " messages stored, " << c.expected.size()
                    << " sent; the first difference is at message " << at << ": stored "
                    << (differ.first != got.end() ? Show(*differ.first) : "(none)") << ", sent "
                    << (differ.second != c.expected.end() ? Show(*differ.second) : "(none)");
    }
    if (counts.cuts != c.cuts || counts.bad_counts != c.bad_counts || counts.other != 0) {
      ok = false;
      ADD_FAILURE() << client << ": " << counts.cuts << " cut warnings for " << c.cuts
                    << " messages over the limit, " << counts.bad_counts << " warnings for "
                    << c.bad_counts << " counts no frame has, " << counts.other
                    << " other warnings";
    }
    if (counts.read != c.stream.size()) {
      ok = false;
      ADD_FAILURE() << client << ": " << counts.read << " bytes read of " << c.stream.size();
    }
    return ok;
  }

  // Sends `messages` messages of the stream of `run_seed` (a stream of its own per transport),
  // in connections of up to 60, to a new listener with `max_msg_len`.
  void Stream(std::uint64_t run_seed, std::size_t messages, std::size_t max_msg_len);

  static std::string Show(const std::string& message) {
    std::string shown = std::to_string(message.size()) + " bytes \"";
    for (const char ch : message.substr(0, 40)) shown += ch >= ' ' && ch < 127 ? ch : '.';
    return shown + "\"";
  }

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
  std::shared_ptr<syslog::StreamInterface> listener_;
  std::shared_ptr<ClientLines> lines_ = std::make_shared<ClientLines>();
  std::size_t max_msg_len_ = kDefaultMaxMsgLen;
  spdlog::level::level_enum old_level_ = spdlog::level::info;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> received_;
};

TEST_P(FramingGeneratedTest, EveryMessageOnceCutWhereOverTheLimit) {
  Stream(EnvNumber("BRD_FRAMING_SEED", kFixedSeed),
         EnvNumber("BRD_FRAMING_MESSAGES", kFixedMessages),
         std::clamp<std::size_t>(EnvNumber("BRD_FRAMING_MAX_MSG_LEN", kDefaultMaxMsgLen), 3,
                                 65515));
}

// A limit shorter than the longest count: every count of six digits and more, and many of the
// runs of digits, are longer than the message they frame may be.
TEST_P(FramingGeneratedTest, EveryMessageOnceWithASmallLimit) {
  Stream(EnvNumber("BRD_FRAMING_SEED", kFixedSeed),
         EnvNumber("BRD_FRAMING_MESSAGES", kFixedMessages / 4), 9);
}

void FramingGeneratedTest::Stream(std::uint64_t run_seed, std::size_t messages,
                                  std::size_t max_msg_len) {
  max_msg_len_ = max_msg_len;
  Open();
  if (!listener_) return;
  const std::uint64_t seed = run_seed * 2 + (Tls() ? 1 : 0);
  Generator generator(seed, max_msg_len_);
  // Every connection from an address of its own (127.0.0.0/8 all reaches the loopback).
  const std::uint32_t base = (Tls() ? 0x7F4E0000u : 0x7F4D0000u);
  std::vector<std::chrono::steady_clock::time_point> address_used(kAddresses);
  std::size_t sent = 0, cuts = 0, bad_counts = 0, edges = 0, connections = 0;
  std::uint64_t bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  // The frames of eight and nine digits, once each per run, in its first connections (not with
  // a small limit: the listener reads them a few bytes at a time).
  const int huge[] = {8, 9};
  const std::size_t huge_count = max_msg_len_ < 1000 ? 0 : 2;
  for (std::size_t n = 0; sent < messages; ++n) {
    const std::size_t size = std::min(messages - sent, generator.Uniform(1, 60));
    const Connection c = generator.Make(size, n < huge_count ? huge[n] : 0);
    const std::size_t slot = n % kAddresses;
    if (n >= kAddresses) std::this_thread::sleep_until(address_used[slot] + kAddressRest);
    const auto source = base + static_cast<std::uint32_t>(slot / 250 * 256 + slot % 250 + 1);
    if (!Run(c, source)) break;
    address_used[slot] = std::chrono::steady_clock::now();
    sent += c.expected.size();
    cuts += c.cuts;
    bad_counts += c.bad_counts;
    bytes += c.stream.size();
    edges += static_cast<std::size_t>(
        std::count_if(c.pieces.begin(), c.pieces.end(), [](const auto& p) { return p.second; }));
    ++connections;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << (Tls() ? "TLS" : "TCP") << " BRD_FRAMING_SEED=" << run_seed
            << " max_msg_len " << max_msg_len_ << ": " << sent
            << " messages (" << cuts << " cut, " << bad_counts << " with a count no frame has) in "
            << connections << " connections, " << bytes << " bytes, " << edges
            << " reads ended at chosen offsets, " << took.count() << " ms" << std::endl;
  EXPECT_EQ(sent, messages);
}

INSTANTIATE_TEST_SUITE_P(Transports, FramingGeneratedTest,
                         ::testing::Values(StreamWriter::Kind::Tcp, StreamWriter::Kind::Tls),
                         [](const auto& info) {
                           return info.param == StreamWriter::Kind::Tls ? std::string("Tls")
                                                                        : std::string("Tcp");
                         });

}  // namespace framing_generated
}  // namespace
