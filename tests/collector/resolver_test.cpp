#include "collector/reverse_resolver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using core::ReverseResolver;
using Clock = std::chrono::steady_clock;

// A lookup whose answer and delay the test sets; shared, since the worker may outlive a
// resolver.
struct FakeDns {
  std::atomic<int> calls{0};
  std::chrono::milliseconds delay{0};
  std::string answer = "host.example";
};

ReverseResolver MakeResolver(std::shared_ptr<FakeDns> dns, std::chrono::milliseconds timeout,
                             std::size_t max_queued = 64) {
  ReverseResolver::Options options;
  options.timeout = timeout;
  options.max_queued = max_queued;
  return ReverseResolver(
      [dns](const boost::asio::ip::address&) {
        dns->calls++;
        std::this_thread::sleep_for(dns->delay);
        return dns->answer;
      },
      options);
}

TEST(ReverseResolver, NotAnAddressIsNotLookedUp) {
  auto dns = std::make_shared<FakeDns>();
  ReverseResolver resolver = MakeResolver(dns, 1s);
  EXPECT_EQ(resolver.Resolve("host1/app"), "");
  EXPECT_EQ(resolver.Resolve(""), "");
  EXPECT_EQ(dns->calls.load(), 0);
}

TEST(ReverseResolver, AnswersAndFailuresAreCached) {
  auto dns = std::make_shared<FakeDns>();
  ReverseResolver resolver = MakeResolver(dns, 5s);
  EXPECT_EQ(resolver.Resolve("10.0.0.1"), "host.example");
  EXPECT_EQ(resolver.Resolve("10.0.0.1"), "host.example");
  EXPECT_EQ(dns->calls.load(), 1);
  dns->answer.clear();
  EXPECT_EQ(resolver.Resolve("10.0.0.2"), "");
  EXPECT_EQ(resolver.Resolve("10.0.0.2"), "");
  EXPECT_EQ(dns->calls.load(), 2);
}

TEST(ReverseResolver, SlowLookupTimesOutAndFillsTheCacheLater) {
  auto dns = std::make_shared<FakeDns>();
  dns->delay = 800ms;
  ReverseResolver resolver = MakeResolver(dns, 100ms);
  const auto started = Clock::now();
  EXPECT_EQ(resolver.Resolve("10.0.0.1"), "");
  EXPECT_LT(Clock::now() - started, 700ms);
  // The late answer arrives without a second lookup.
  const auto deadline = Clock::now() + 10s;
  std::string name;
  while (name.empty() && Clock::now() < deadline) name = resolver.Resolve("10.0.0.1");
  EXPECT_EQ(name, "host.example");
  EXPECT_EQ(dns->calls.load(), 1);
}

TEST(ReverseResolver, FullQueueRefusesAtOnce) {
  auto dns = std::make_shared<FakeDns>();
  dns->delay = 1500ms;
  ReverseResolver resolver = MakeResolver(dns, 50ms, 1);
  EXPECT_EQ(resolver.Resolve("10.0.0.1"), "");  // the worker is busy with it
  EXPECT_EQ(resolver.Resolve("10.0.0.2"), "");  // waits in the queue
  const auto started = Clock::now();
  EXPECT_EQ(resolver.Resolve("10.0.0.3"), "");  // no room: no wait at all
  EXPECT_LT(Clock::now() - started, 40ms);
}

TEST(ReverseResolver, LoopbackThroughTheSystemResolver) {
  ReverseResolver resolver;
  const std::string name = resolver.Resolve("127.0.0.1");
  EXPECT_EQ(name, core::SystemReverseLookup(boost::asio::ip::make_address("127.0.0.1")));
  EXPECT_FALSE(name.empty());
}

}  // namespace
