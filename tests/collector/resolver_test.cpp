#include "collector/reverse_resolver.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/time_bounds.h"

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
  // The lookup takes far longer than the wait, so that a bound with room for a busy machine
  // still tells the two apart.
  dns->delay = 3s;
  ReverseResolver resolver = MakeResolver(dns, 100ms);
  const auto started = Clock::now();
  EXPECT_EQ(resolver.Resolve("10.0.0.1"), "");
  EXPECT_LT(Clock::now() - started, brd_test::BusyBound(200ms));
  // The late answer arrives without a second lookup.
  const auto deadline = Clock::now() + 10s;
  std::string name;
  while (name.empty() && Clock::now() < deadline) name = resolver.Resolve("10.0.0.1");
  EXPECT_EQ(name, "host.example");
  EXPECT_EQ(dns->calls.load(), 1);
}

TEST(ReverseResolver, FullQueueRefusesAtOnce) {
  auto dns = std::make_shared<FakeDns>();
  // A wait of a second, which a refusal must not take even on a busy machine.
  dns->delay = 4s;
  ReverseResolver resolver = MakeResolver(dns, 1s, 1);
  EXPECT_EQ(resolver.Resolve("10.0.0.1"), "");  // the worker is busy with it
  EXPECT_EQ(resolver.Resolve("10.0.0.2"), "");  // waits in the queue
  const auto started = Clock::now();
  EXPECT_EQ(resolver.Resolve("10.0.0.3"), "");  // no room: no wait at all
  EXPECT_LT(Clock::now() - started, brd_test::BusyBound(50ms));
}

TEST(ReverseResolver, LoopbackThroughTheSystemResolver) {
  ReverseResolver resolver;
  const std::string name = resolver.Resolve("127.0.0.1");
  EXPECT_EQ(name, core::SystemReverseLookup(boost::asio::ip::make_address("127.0.0.1")));
  EXPECT_FALSE(name.empty());
}

}  // namespace

namespace background {

// Waits for TakeAnswers to give something, for at most `limit`.
std::vector<std::pair<std::string, std::string>> AwaitAnswers(ReverseResolver& resolver,
                                                              std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!resolver.HasAnswers() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return resolver.TakeAnswers();
}

TEST(ReverseResolverBackground, RequestNeverWaitsAndTheNameComesOutLater) {
  auto dns = std::make_shared<FakeDns>();
  dns->delay = 3s;  // far longer than the bound below, which leaves room for a busy machine
  ReverseResolver resolver = MakeResolver(dns, 5s);
  const auto asked = Clock::now();
  EXPECT_EQ(resolver.Request("10.0.0.1"), std::nullopt);
  EXPECT_EQ(resolver.Request("10.0.0.1"), std::nullopt);  // asked twice, looked up once
  EXPECT_LT(Clock::now() - asked, brd_test::BusyBound(100ms));
  EXPECT_FALSE(resolver.HasAnswers());

  const auto answers = AwaitAnswers(resolver, 10s);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_pair(std::string("10.0.0.1"), std::string("host.example")));
  EXPECT_EQ(dns->calls.load(), 1);
  EXPECT_FALSE(resolver.HasAnswers());
  EXPECT_TRUE(resolver.TakeAnswers().empty());
  // Now cached: answered at once, and not handed out again.
  EXPECT_EQ(resolver.Request("10.0.0.1"), std::optional<std::string>("host.example"));
  EXPECT_FALSE(resolver.HasAnswers());
}

TEST(ReverseResolverBackground, NoNameAndNoAddressGiveNoAnswer) {
  auto dns = std::make_shared<FakeDns>();
  dns->answer = "";
  ReverseResolver resolver = MakeResolver(dns, 5s);
  EXPECT_EQ(resolver.Request("host1/app"), std::optional<std::string>(""));
  EXPECT_EQ(resolver.Request("::1"), std::nullopt);
  // The failure is cached: the next request answers "no name" at once.
  const auto deadline = Clock::now() + 10s;
  std::optional<std::string> cached;
  while (!(cached = resolver.Request("::1")) && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(cached, std::optional<std::string>(""));
  EXPECT_FALSE(resolver.HasAnswers());
  EXPECT_EQ(dns->calls.load(), 1);
}

TEST(ReverseResolverBackground, AFloodOfRequestsStaysBounded) {
  auto dns = std::make_shared<FakeDns>();
  dns->delay = 20ms;
  ReverseResolver resolver = MakeResolver(dns, 5s, 8);
  const auto asked = Clock::now();
  for (int i = 0; i < 1000; ++i) resolver.Request("10.1." + std::to_string(i / 250) + "." +
                                                  std::to_string(i % 250));
  EXPECT_LT(Clock::now() - asked, brd_test::BusyBound(500ms));  // waiting: 20 s
  // Only what fitted in the queue is looked up; the rest keep their ids as names.
  std::size_t answered = 0;
  const auto deadline = Clock::now() + 10s;
  while (answered < 8 && Clock::now() < deadline) {
    answered += AwaitAnswers(resolver, 100ms).size();
  }
  EXPECT_EQ(answered, 8u);
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(dns->calls.load(), 9);
}

}  // namespace background
