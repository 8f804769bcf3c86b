/*
 * Tests three helpers that keep the receiver's log and memory use in bounds: the limiter of lines
 * per client address, the cut of long text for a log line, and the policy that says when to trim
 * memory after sessions close. The limiter and the policy take the time as an argument, so the
 * tests move the clock by adding to t0 and never sleep.
 */
#include "syslog/receiver/log_limiter.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "syslog/receiver/session_memory.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using syslog::LogLimiter;
namespace ip = boost::asio::ip;

// Counts lines, not occurrences: a line that holds the part twice adds one.
std::size_t CountLines(const brd_test::LogCapture& log, const std::string& part) {
  std::size_t n = 0;
  for (const std::string& line : log.Lines()) n += line.find(part) != std::string::npos;
  return n;
}

TEST(LogLimiter, LinesPerAddressAndTheCountOfWhatWasLeftOut) {
  brd_test::LogCapture log;
  LogLimiter limiter({.lines = 3, .interval = 10s, .max_sources = 8});
  const auto t0 = LogLimiter::Clock::now();
  const ip::address a = ip::make_address("192.0.2.1");
  const ip::address b = ip::make_address("2001:db8::1");
  int allowed = 0;
  // The 50 calls span 490 ms, well inside one interval, so the first three pass and 47 are held
  // back.
  for (int i = 0; i < 50; ++i) allowed += limiter.Allow(a, t0 + i * 10ms);
  EXPECT_EQ(allowed, 3);
  EXPECT_TRUE(limiter.Allow(b, t0 + 1s));  // another address has its own allowance
  EXPECT_EQ(CountLines(log, "similar lines were left out"), 0u);
  // The next interval: the count comes first, once, then the address writes again.
  EXPECT_TRUE(limiter.Allow(a, t0 + 10s));
  EXPECT_EQ(CountLines(log, "W [Receiver] (Client 192.0.2.1) 47 similar lines were left out."),
            1u);
  // Still within the new allowance of three; the count was reset when it was reported, so no
  // second report follows.
  EXPECT_TRUE(limiter.Allow(a, t0 + 10s));
  EXPECT_EQ(CountLines(log, "similar lines were left out"), 1u);
}

TEST(LogLimiter, TableStaysWithinItsCap) {
  LogLimiter limiter({.lines = 1, .interval = 10s, .max_sources = 16});
  const auto t0 = LogLimiter::Clock::now();
  // All calls carry the same time, so no row can expire and the table has to hold its cap by
  // itself.
  for (unsigned i = 0; i < 1000; ++i) {
    limiter.Allow(ip::make_address_v4(0xC0000200u + i), t0);
    ASSERT_LE(limiter.Sources(), 16u);
  }
  // Addresses beyond the cap share one row: one line between them, not one each.
  int allowed = 0;
  for (unsigned i = 0; i < 100; ++i)
    allowed += limiter.Allow(ip::make_address_v4(0x0A000000u + i), t0);
  // Zero rather than one: the addresses beyond the cap in the first loop already used the shared
  // row's single line for this interval.
  EXPECT_EQ(allowed, 0);
  // Once the interval is over, quiet rows make room for new addresses.
  EXPECT_TRUE(limiter.Allow(ip::make_address("198.51.100.7"), t0 + 11s));
  EXPECT_LE(limiter.Sources(), 16u);
}

TEST(CutForLog, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // The mark counts towards the limit: 253 bytes and three dots make 256. In the last case five
  // bytes would fit before the mark, but the fifth is the first half of a two-byte character, so
  // only four are kept.
  const Case cases[] = {
      {"short text stays", "abc", 10, "abc"},
      {"exactly the limit stays", "abcdefghij", 10, "abcdefghij"},
      {"long text cut with a mark", std::string(10001, 'x'), 256, std::string(253, 'x') + "..."},
      {"no split inside a UTF-8 sequence", "abcd\xC3\xA9wxyz", 8, "abcd..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(syslog::CutForLog(c.in, c.limit), c.out);
  }
}

TEST(TrimPolicy, TrimsAfterABurstNotForSingleClients) {
  using syslog::detail::TrimPolicy;
  const auto t0 = TrimPolicy::Clock::now();
  {
    SCOPED_TRACE("one client at a time never trims");
    TrimPolicy p;
    // A thousand sessions in total, but one live at a time: the policy must go by how many were
    // open together.
    for (int i = 0; i < 1000; ++i) {
      p.Opened();
      EXPECT_FALSE(p.Closed(t0 + i * 1ms));
    }
  }
  {
    SCOPED_TRACE("a burst that ends trims once, when the last one goes");
    TrimPolicy p;
    for (std::size_t i = 0; i < TrimPolicy::kBurst; ++i) p.Opened();
    int trims = 0;
    // Closed returns whether to trim now, so the sum is the number of trims.
    for (std::size_t i = 0; i < TrimPolicy::kBurst; ++i) trims += p.Closed(t0);
    EXPECT_EQ(trims, 1);
    EXPECT_EQ(p.Live(), 0u);
  }
  {
    SCOPED_TRACE("a large drop trims while others stay, at most once per gap");
    TrimPolicy p;
    for (int i = 0; i < 2000; ++i) p.Opened();
    int trims = 0;
    // All 1000 closings share one instant, so the gap allows a single trim however far the number
    // falls.
    for (int i = 0; i < 1000; ++i) trims += p.Closed(t0 + 10s);
    EXPECT_EQ(trims, 1);
    // Exactly kMinGap later a trim is allowed again; 500 of the 2000 sessions are still open at
    // the end.
    for (int i = 0; i < 500; ++i) trims += p.Closed(t0 + 10s + TrimPolicy::kMinGap);
    EXPECT_EQ(trims, 2);
  }
}

}  // namespace
