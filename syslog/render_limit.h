#pragma once
// syslog::RenderLimit: what the templates and filters of one message may cost. Modifiers that
// grow text compound ("{MESSAGE|EscSQL|EscSQL|…}" doubles the quotes with every step), so one
// short reference could otherwise ask for gigabytes and minutes. A scope bounds, for the
// renderings made on its thread while it lives:
//   - output: the bytes one value (after any modifier) and one rendering may hold;
//   - work: the bytes all modifiers together may produce, with the computed fields' values a
//     message keeps and reads again;
//   - parts: how many parts all renderings together may run, nested ones included (a
//     dictionary entry that renders templates can fan out to millions of empty renderings,
//     which no byte bound would ever charge);
//   - deadline: when a caller gives one (a request that promises its answer by then), the
//     monotonic time by which rendering must be done, also inside a regular expression's
//     search; none by default;
//   - time: a safety net of kRenderTimeLimit of the processor time of the scope's thread
//     (core::ThreadWorkDeadline), not of wall time, so that a busy machine, which makes the
//     thread wait but not work more, never changes a result. The other bounds end costly
//     renderings long before; a regular expression's search in between is bounded by its own
//     (below), so the net is looked at when the search returned;
//   - matching: a backtracking search within its budget (core::RegexStepBudget and
//     core::RegexStateBudget), which grows with the text searched, not with the pattern, and
//     its safety net (core::kRegexTimeLimit of processor time).
// The first bound a rendering breaks stops it: a value or text too long is cut to the output
// bound (at a UTF-8 character boundary), a value made after the work bound, the deadline or
// the time was passed is dropped, and every further reference and modifier of the scope renders
// nothing. Rendering itself never fails; a caller that must not use a cut text asks the scope
// whether it was breached and fails that one message or request with Problem().
//
// A rendering with no scope on its thread gets one of the default bounds for itself, and so
// does a filter evaluation (all its terms together: one budget per message). Scopes
// nest: the innermost one applies, and the outer one is back when it ends. A scope belongs to
// the thread that made it.

#include <chrono>
#include <cstddef>
#include <string>

#include "core/thread_work_deadline.h"

namespace syslog {

// The default bounds: one value or rendering at most 16 MiB, the modifiers of one scope at most
// 64 MiB of text in all, its renderings at most 100,000 parts, all within 5 seconds of the
// processor time of its thread.
inline constexpr std::size_t kRenderOutputLimit = 16777216;
inline constexpr std::size_t kRenderWorkLimit = 67108864;
inline constexpr std::size_t kRenderPartLimit = 100000;
inline constexpr std::chrono::milliseconds kRenderTimeLimit{5000};

class RenderLimit {
 public:
  using Clock = std::chrono::steady_clock;

  struct Bounds {
    std::size_t output = kRenderOutputLimit;
    std::size_t work = kRenderWorkLimit;
    std::size_t parts = kRenderPartLimit;
    // A caller's, in wall time; none given (max): only the safety net of processor time.
    Clock::time_point deadline = Clock::time_point::max();
  };

  enum class Breach { None, Output, Work, Parts, Time, Regex };

  RenderLimit() : RenderLimit(Bounds{}) {}
  explicit RenderLimit(const Bounds& bounds);
  // With a safety net of `processor_time` instead of kRenderTimeLimit: for tests, which show
  // the net without burning seconds.
  RenderLimit(const Bounds& bounds, std::chrono::nanoseconds processor_time);
  ~RenderLimit();
  RenderLimit(const RenderLimit&) = delete;
  RenderLimit& operator=(const RenderLimit&) = delete;

  // The innermost scope of this thread, or null.
  static RenderLimit* Active();

  Breach Breached() const { return breach_; }
  bool Stopped() const { return breach_ != Breach::None; }
  const Bounds& Limits() const { return bounds_; }
  // Says which bound was broken ("" while none was), for a log line or a refusal.
  std::string Problem() const;

  // For the printer: charges a value a modifier made. Cuts the value and returns false when it
  // breaks a bound (or one was broken before).
  bool ChargeValue(std::string& value);
  // For the printer: checks a rendering that began at `start` of `out` after one of its parts.
  // Cuts it and returns false when it breaks a bound (or one was broken before).
  bool CheckOutput(std::string& out, std::size_t start);
  // For the printer: charges `count` parts about to run (a rendering itself counts as one).
  // Returns false when that breaks the part bound (or one was broken before).
  bool ChargeParts(std::size_t count);
  // For the matchers: a regular expression's search over `text_chars` characters ended at its
  // matching budget or, when `out_of_time`, at the deadline.
  void BreakRegex(bool out_of_time, std::size_t text_chars);
  // For the printer: a rendering reached the depth limit and rendered nothing. A value that
  // counted one (DepthCuts() moved while it rendered) is incomplete and must not be kept.
  void NoteDepthCut() { ++depth_cuts_; }
  std::size_t DepthCuts() const { return depth_cuts_; }

 private:
  bool PastDeadline();

  Bounds bounds_;
  core::ThreadWorkDeadline time_;
  std::size_t work_ = 0;
  std::size_t parts_ = 0;
  std::size_t depth_cuts_ = 0;
  std::size_t regex_chars_ = 0;  // the text of the search that ended at its budget
  Breach breach_ = Breach::None;
  RenderLimit* outer_ = nullptr;
};

}  // namespace syslog
