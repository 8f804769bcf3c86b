#include "core/regex_budget.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"

namespace core {
namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kWarnInterval = std::chrono::minutes(1);
// Patterns are configured, not sent, so few exist; the cap only keeps a reload loop of new
// patterns from growing the table.
constexpr std::size_t kMaxPatterns = 256;
constexpr std::size_t kPatternShown = 200;

struct WarnState {
  Clock::time_point last{};
  std::size_t left_out = 0;
};

std::mutex g_mutex;
std::unordered_map<std::string, WarnState> g_warned;
std::atomic<std::size_t> g_over_budget{0};

}  // namespace

bool IsRegexOverBudget(const std::exception& e) noexcept {
  const auto* regex_error = dynamic_cast<const boost::regex_error*>(&e);
  if (regex_error == nullptr) return false;
  return regex_error->code() == boost::regex_constants::error_complexity ||
         regex_error->code() == boost::regex_constants::error_stack;
}

std::optional<std::string> RegexPatternRefusal(std::string_view pattern) {
  std::size_t groups = 0;
  const std::size_t n = pattern.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\') {
      // \Q...\E quotes everything up to \E (or the end); any other escape is two bytes.
      if (i + 1 < n && pattern[i + 1] == 'Q') {
        const std::size_t end = pattern.find("\\E", i + 2);
        i = end == std::string_view::npos ? n : end + 2;
      } else {
        i += 2;
      }
      continue;
    }
    if (c == '[') {
      // A bracket expression: "(" inside is a character. "]" right after "[" or "[^" is one
      // too, and "[:alpha:]" and its kind end at their own "]".
      std::size_t j = i + 1;
      if (j < n && pattern[j] == '^') ++j;
      if (j < n && pattern[j] == ']') ++j;
      while (j < n && pattern[j] != ']') {
        if (pattern[j] == '\\') {
          j += 2;
          continue;
        }
        if (pattern[j] == '[' && j + 1 < n &&
            (pattern[j + 1] == ':' || pattern[j + 1] == '.' || pattern[j + 1] == '=')) {
          const char kind = pattern[j + 1];
          const std::size_t end = pattern.find(std::string{kind, ']'}, j + 2);
          if (end != std::string_view::npos) {
            j = end + 2;
            continue;
          }
        }
        ++j;
      }
      i = j + 1;
      continue;
    }
    if (c == '(') {
      const std::string_view rest = pattern.substr(i + 1);
      if (rest.starts_with("?#")) {  // a comment, up to the next ")"
        const std::size_t end = pattern.find(')', i);
        i = end == std::string_view::npos ? n : end + 1;
        continue;
      }
      if (rest.starts_with("?")) {
        const std::string_view after = rest.substr(1);
        const auto digit = [&](std::size_t k) {
          return after.size() > k && after[k] >= '0' && after[k] <= '9';
        };
        if (after.starts_with("R") || digit(0) ||
            ((after.starts_with("+") || after.starts_with("-")) && digit(1)) ||
            after.starts_with("&") || after.starts_with("P>"))
          return fmt::format(
              "the pattern calls itself or a group of its own (a recursion or subroutine call "
              "such as \"(?R)\", \"(?1)\" or \"(?&name)\"), which no matching budget can "
              "bound");
      }
      if (++groups > kMaxRegexGroups)
        return fmt::format("the pattern has more than {} groups", kMaxRegexGroups);
    }
    ++i;
  }
  return std::nullopt;
}

void WarnRegexOverBudget(std::string_view pattern, std::size_t text_bytes,
                         std::string_view consequence) {
  g_over_budget.fetch_add(1, std::memory_order_relaxed);
  const Clock::time_point now = Clock::now();
  std::size_t left_out = 0;
  {
    std::lock_guard lock(g_mutex);
    if (g_warned.size() >= kMaxPatterns && !g_warned.count(std::string(pattern))) g_warned.clear();
    WarnState& state = g_warned[std::string(pattern)];
    if (state.last != Clock::time_point{} && now - state.last < kWarnInterval) {
      ++state.left_out;
      return;
    }
    state.last = now;
    left_out = std::exchange(state.left_out, 0);
  }
  const std::string_view shown = pattern.substr(0, Utf8FloorBoundary(pattern, kPatternShown));
  spdlog::warn(
      "[Main] Regular expression \"{}{}\" exceeded its matching budget on a text of {} bytes; {} "
      "({} more such texts since the last warning).",
      shown, shown.size() < pattern.size() ? "..." : "", text_bytes, consequence, left_out);
}

std::size_t RegexOverBudgetCount() { return g_over_budget.load(std::memory_order_relaxed); }

}  // namespace core
