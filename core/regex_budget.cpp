/*
 * Recognises the matcher's give-up errors, and counts and logs the searches that ran out of budget
 * or time. Both reporting functions add to their counter first, then ask LineDue whether the
 * pattern may be logged again, and only then write the line. Each kind of line has its own table,
 * so a warning does not hold back an error about the same pattern.
 */
#include "core/regex_budget.h"

#include "core/regex_engine.h"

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

// A default `last` means that the pattern has not been logged yet.
struct WarnState {
  Clock::time_point last{};
  std::size_t left_out = 0;
};

// Guards both tables; the counters are atomic and stay outside it.
std::mutex g_mutex;
std::unordered_map<std::string, WarnState> g_warned;
std::unordered_map<std::string, WarnState> g_timed_out_lines;
std::atomic<std::size_t> g_over_budget{0};
std::atomic<std::size_t> g_timed_out{0};

// Whether a line about `pattern` is due (at most one a minute per pattern, per kind of line),
// and how many were left out since the last one.
bool LineDue(std::unordered_map<std::string, WarnState>& warned, std::string_view pattern,
             std::size_t& left_out) {
  // Read before the lock, so another thread may store a later time first; the difference is then
  // negative, and the line is left out.
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(g_mutex);
  // A new pattern at the cap empties the whole table: left-out counts are lost, and a pattern
  // logged seconds ago may be logged again.
  if (warned.size() >= kMaxPatterns && !warned.count(std::string(pattern))) warned.clear();
  WarnState& state = warned[std::string(pattern)];
  // Calls at 0, 10, 20 and 61 seconds: the first logs, the next two are counted, the fourth logs
  // and reports 2.
  if (state.last != Clock::time_point{} && now - state.last < kWarnInterval) {
    ++state.left_out;
    return false;
  }
  state.last = now;
  left_out = std::exchange(state.left_out, 0);
  return true;
}

std::string_view Shown(std::string_view pattern) {
  // A plain cut at 200 bytes could split a UTF-8 character. The result points into `pattern`.
  return pattern.substr(0, Utf8FloorBoundary(pattern, kPatternShown));
}

}  // namespace

bool IsRegexOverBudget(const std::exception& e) noexcept {
  // The pointer form gives null for other exceptions instead of throwing, as noexcept requires.
  const auto* regex_error = dynamic_cast<const boost::regex_error*>(&e);
  if (regex_error == nullptr) return false;
  return regex_error->code() == boost::regex_constants::error_complexity ||
         regex_error->code() == boost::regex_constants::error_stack;
}

void WarnRegexOverBudget(std::string_view pattern, std::size_t text_bytes, std::size_t text_chars,
                         std::string_view consequence) {
  // Counted before the rate limit, so texts without a log line are included.
  g_over_budget.fetch_add(1, std::memory_order_relaxed);
  std::size_t left_out = 0;
  if (!LineDue(g_warned, pattern, left_out)) return;
  const std::string_view shown = Shown(pattern);
  // LineDue has released the mutex by now, so writing the log does not hold up other threads. The
  // budgets are worked out again from `text_chars`.
  spdlog::warn(
      "[Main] Regular expression \"{}{}\" exceeded its matching budget ({} steps over the text, "
      "{} states of the matcher) on a text of {} bytes; {} ({} more such texts since the last "
      "warning).",
      shown, shown.size() < pattern.size() ? "..." : "", RegexStepBudget(text_chars),
      RegexStateBudget(text_chars), text_bytes, consequence, left_out);
}

void ReportRegexTimedOut(std::string_view pattern, std::size_t text_bytes,
                         std::string_view consequence) {
  g_timed_out.fetch_add(1, std::memory_order_relaxed);
  std::size_t left_out = 0;
  if (!LineDue(g_timed_out_lines, pattern, left_out)) return;
  const std::string_view shown = Shown(pattern);
  spdlog::error(
      "[Main] Regular expression \"{}{}\" was stopped by its safety time limit of {} ms of "
      "processor time on a text of {} bytes before its budget of steps ran out: the search has "
      "no result; {} ({} more such texts since the last error).",
      shown, shown.size() < pattern.size() ? "..." : "", kRegexTimeLimit.count(), text_bytes,
      consequence, left_out);
}

std::size_t RegexTimedOutCount() { return g_timed_out.load(std::memory_order_relaxed); }

std::size_t RegexOverBudgetCount() { return g_over_budget.load(std::memory_order_relaxed); }

}  // namespace core
