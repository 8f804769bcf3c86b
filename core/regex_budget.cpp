#include "core/regex_budget.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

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

void WarnRegexOverBudget(std::string_view pattern, std::size_t text_bytes) {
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
      "[Main] Regular expression \"{}{}\" exceeded its matching budget on a text of {} bytes; the "
      "text is treated as not matching ({} more such texts since the last warning).",
      shown, shown.size() < pattern.size() ? "..." : "", text_bytes, left_out);
}

std::size_t RegexOverBudgetCount() { return g_over_budget.load(std::memory_order_relaxed); }

}  // namespace core
