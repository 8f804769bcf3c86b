#include "collector/content_filter.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "collector/regex_search.h"

namespace core {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A word occurs when it is a byte-exact substring; the empty word occurs in every text.
bool AnyOccurs(const std::vector<std::string>& words, std::string_view text) {
  for (const std::string& word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

struct ContentFilter::Compiled {
  Regex regex;
};

PriorityPrefix ParsePriority(std::string_view text, std::uint8_t default_priority) {
  const std::size_t n = text.size();
  if (n < 3 || text[0] != '<' || !IsDigit(text[1])) return {default_priority, 0};
  const int d1 = text[1] - '0';
  if (text[2] == '>') return {static_cast<std::uint8_t>(d1), 3};
  if (n >= 4 && IsDigit(text[2]) && text[3] == '>') {
    return {static_cast<std::uint8_t>(10 * d1 + (text[2] - '0')), 4};
  }
  if (n >= 5 && IsDigit(text[2]) && IsDigit(text[3]) && text[4] == '>') {
    const int value = 100 * d1 + 10 * (text[2] - '0') + (text[3] - '0');
    return {static_cast<std::uint8_t>(value % 256), 5};
  }
  return {default_priority, 0};
}

ContentFilter::ContentFilter() = default;
ContentFilter::~ContentFilter() = default;

bool ContentFilter::ContentPasses(std::string_view text) const {
  if (!active_.load()) return true;
  std::shared_ptr<const Compiled> expression;
  bool accept = true;
  {
    std::lock_guard lock(mutex_);
    if (!permitted_.empty() && !AnyOccurs(permitted_, text)) return false;
    if (AnyOccurs(blocked_, text)) return false;
    expression = expression_;
    accept = accept_;
  }
  // The search runs outside the lock on the shared, immutable expression: a hostile text that
  // uses up its matching budget then delays only the listener it came from, not every other
  // listener's messages waiting for the lock.
  if (!expression) return true;
  // A search stopped by its safety time limit has no result: the message is kept (and the
  // error logged), never dropped or let through by a guess that depends on the machine's load.
  const RegexOutcome outcome =
      RegexSearchOutcome(text, expression->regex, nullptr, kRegexNotMatching, kRegexMessageKept);
  if (outcome == RegexOutcome::TimedOut) return true;
  return (outcome == RegexOutcome::Match) == accept;
}

void ContentFilter::Apply(CollectorConfig& next, const CollectorConfig& current) {
  std::lock_guard lock(mutex_);
  auto keep_previous = [&](std::string_view why) {
    spdlog::error("[Main] Regular expression for filtering is invalid: {}. {}", why,
                  expression_ ? "Previous filter remains in effect."
                              : "No regular expression filter is active.");
    next.regexp_filter = current.regexp_filter;
    next.regexp_accept = current.regexp_accept;
  };
  if (next.regexp_filter.empty()) {
    expression_.reset();
  } else {
    std::string why;
    if (std::optional<Regex> regex = CompileRegex(next.regexp_filter, &why)) {
      expression_ = std::make_shared<const Compiled>(Compiled{std::move(*regex)});
    } else {
      keep_previous(why);
    }
  }
  permitted_ = next.permitted_words;
  blocked_ = next.blocked_words;
  accept_ = next.regexp_accept;
  spdlog::debug(
      "[Main] Filter by content: {} permitted word(s), {} blocked word(s), regexp({}) = {}",
      permitted_.size(), blocked_.size(), accept_ ? "a" : "d", !next.regexp_filter.empty());
  active_ = expression_ != nullptr || !blocked_.empty() || !permitted_.empty();
  default_priority_ = next.default_priority;
  max_severity_ = next.max_severity_level;
}

}  // namespace core
