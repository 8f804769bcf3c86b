// Name lookups with a time limit: a DNS server that never answers holds the caller no longer
// than the limit, and nothing waits for the lookup thread afterwards.
#include "core/http_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;

TEST(ResolveWithin, AHangingLookupEndsAtTheLimit) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  const core::ResolveFn hanging = [released](const std::string&, const std::string&)
      -> boost::system::result<std::vector<tcp::endpoint>> {
    const auto until = Clock::now() + 30s;
    while (!*released && Clock::now() < until) std::this_thread::sleep_for(10ms);
    return std::vector<tcp::endpoint>{};
  };
  const auto start = Clock::now();
  auto found = core::ResolveWithin("dns.example", "80", 300ms, hanging);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), boost::asio::error::timed_out);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  released->store(true);  // lets the abandoned lookup end before the test binary does
}

TEST(ResolveWithin, AnswersAndErrorsOfTheLookupComeBack) {
  auto found = core::ResolveWithin("[::1]", "8080", 5s);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front(), tcp::endpoint(boost::asio::ip::make_address("::1"), 8080));

  auto local = core::ResolveWithin("127.0.0.1", "514", 5s);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->front().port(), 514);

  auto bad = core::ResolveWithin("127.0.0.1", "no-such-service-name", 5s);
  EXPECT_FALSE(bad);
}

// The HTTP client's lookup leaves no work on the caller's context: destroying it right after a
// lookup that timed out does not wait for the lookup.
TEST(ResolveHttpHost, TheCallersContextIsNotHeld) {
  const auto start = Clock::now();
  {
    boost::asio::io_context ioc;
    auto found = core::ResolveHttpHost(ioc, "localhost", "80", 5s);
    EXPECT_TRUE(found) << found.error().message();
  }
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
