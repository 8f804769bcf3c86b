#pragma once
// Boost.Regex with the project's bound on matching work (core/regex_limit.h), and the warning
// about texts that exceed it. Heavy header: include it from .cpp files only.
//
// Every search of the project goes through RegexSearchBounded. Boost.Regex's own bound grows
// with the square of the pattern's size (about N*S*S states for a text of N and a pattern of
// S), so a long pattern of nested repeats could backtrack for minutes within it. The search
// here walks the text through an iterator that counts every step of the matcher over it
// (reading a character, moving over one) and ends the search at a budget that grows with the
// text only, at the search's own time (kRegexSearchTime), or at the caller's deadline,
// whichever comes first. Patterns no budget bounds (recursion, thousands of groups) are refused
// before they are compiled (RegexPatternRefusal).

#include "core/regex_limit.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

namespace core {

enum class RegexOutcome {
  NoMatch,
  Match,
  OverBudget,  // the matcher gave up: its steps, time, states or backtracking memory used up
  OutOfTime,   // the deadline passed during the search
};

// Where a group of a match lies in the text searched, in characters.
struct RegexSpan {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool matched = false;
};
using RegexSpans = std::vector<RegexSpan>;

// True when `e` is the matcher giving up: too many states visited, or its backtracking memory
// used up. Such a text is treated as not matching.
bool IsRegexOverBudget(const std::exception& e) noexcept;

// What becomes of a text whose search ended at its budget, for WarnRegexOverBudget.
inline constexpr std::string_view kRegexNotMatching = "the text is treated as not matching";
inline constexpr std::string_view kRegexRenderingStopped =
    "the rendering that searched it stops and names the bound";

// Warns that `pattern` (UTF-8) exceeded its budget on a text of `text_bytes`, and what became
// of the text (`consequence`); at most one line per pattern a minute, the next one counting
// what was left out. Any thread.
void WarnRegexOverBudget(std::string_view pattern, std::size_t text_bytes,
                         std::string_view consequence = kRegexNotMatching);
// Texts over budget since the process started. Any thread.
std::size_t RegexOverBudgetCount();

namespace regex_detail {

using Clock = std::chrono::steady_clock;

// Thrown through the matcher (which unwinds its states and rethrows) when a search must end.
struct Stop {
  RegexOutcome outcome;
};

// The steps left of one search, and its time: the clock is read once per kChunk steps, so a
// search ends at most kChunk steps after its time or the caller's deadline passed.
class StepMeter {
 public:
  static constexpr std::uint64_t kChunk = kRegexClockSteps;

  // `deadline` is the caller's (OutOfTime); the search's own time (OverBudget) is
  // kRegexSearchTime from now.
  StepMeter(std::uint64_t budget, Clock::time_point deadline)
      : budget_(budget), deadline_(deadline), own_deadline_(Clock::now() + kRegexSearchTime) {}

  void Step() {
    if (--left_ == 0) Refill();
  }
  std::uint64_t Used() const { return used_ - left_; }

 private:
  void Refill() {
    if (used_ >= budget_) throw Stop{RegexOutcome::OverBudget};
    if (used_ != 0) {
      const Clock::time_point now = Clock::now();
      if (now > deadline_) throw Stop{RegexOutcome::OutOfTime};
      if (now > own_deadline_) throw Stop{RegexOutcome::OverBudget};
    }
    left_ = budget_ - used_ < kChunk ? budget_ - used_ : kChunk;
    used_ += left_;
  }

  std::uint64_t budget_;
  Clock::time_point deadline_;
  Clock::time_point own_deadline_;
  std::uint64_t used_ = 0;
  std::uint64_t left_ = 1;  // the first step fills the first chunk
};

// A random-access iterator over characters that charges every read and move to a meter.
template <class CharT>
class StepIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = CharT;
  using difference_type = std::ptrdiff_t;
  using pointer = const CharT*;
  using reference = const CharT&;

  StepIterator() = default;
  StepIterator(const CharT* p, StepMeter* meter) : p_(p), meter_(meter) {}

  const CharT* Base() const { return p_; }

  reference operator*() const {
    meter_->Step();
    return *p_;
  }
  reference operator[](difference_type n) const {
    meter_->Step();
    return p_[n];
  }
  StepIterator& operator++() {
    ++p_;
    meter_->Step();
    return *this;
  }
  StepIterator operator++(int) {
    StepIterator was = *this;
    ++*this;
    return was;
  }
  StepIterator& operator--() {
    --p_;
    meter_->Step();
    return *this;
  }
  StepIterator operator--(int) {
    StepIterator was = *this;
    --*this;
    return was;
  }
  StepIterator& operator+=(difference_type n) {
    p_ += n;
    meter_->Step();
    return *this;
  }
  StepIterator& operator-=(difference_type n) {
    p_ -= n;
    meter_->Step();
    return *this;
  }
  friend StepIterator operator+(StepIterator it, difference_type n) { return it += n; }
  friend StepIterator operator+(difference_type n, StepIterator it) { return it += n; }
  friend StepIterator operator-(StepIterator it, difference_type n) { return it -= n; }
  friend difference_type operator-(const StepIterator& a, const StepIterator& b) {
    return a.p_ - b.p_;
  }
  friend bool operator==(const StepIterator& a, const StepIterator& b) { return a.p_ == b.p_; }
  friend bool operator!=(const StepIterator& a, const StepIterator& b) { return a.p_ != b.p_; }
  friend bool operator<(const StepIterator& a, const StepIterator& b) { return a.p_ < b.p_; }
  friend bool operator>(const StepIterator& a, const StepIterator& b) { return a.p_ > b.p_; }
  friend bool operator<=(const StepIterator& a, const StepIterator& b) { return a.p_ <= b.p_; }
  friend bool operator>=(const StepIterator& a, const StepIterator& b) { return a.p_ >= b.p_; }

 private:
  const CharT* p_ = nullptr;
  StepMeter* meter_ = nullptr;
};

}  // namespace regex_detail

// Searches `text` for `re` (anywhere, or the whole text when `whole`) within
// RegexStepBudget(text.size()) steps and kRegexSearchTime (OverBudget), and by `deadline`
// (OutOfTime). Fills `groups`, when given and the
// text matches, with group 0 (the match) and every capture group. Never throws for the search:
// a matcher that gives up is OverBudget, any other failure of the library NoMatch.
template <class CharT, class Traits>
RegexOutcome RegexSearchBounded(std::basic_string_view<CharT> text,
                                const boost::basic_regex<CharT, Traits>& re, bool whole,
                                RegexSpans* groups = nullptr,
                                std::chrono::steady_clock::time_point deadline =
                                    std::chrono::steady_clock::time_point::max()) {
  using Iterator = regex_detail::StepIterator<CharT>;
  regex_detail::StepMeter meter(RegexStepBudget(text.size()), deadline);
  const Iterator first(text.data(), &meter);
  const Iterator last(text.data() + text.size(), &meter);
  try {
    boost::match_results<Iterator> match;
    const bool found = whole ? boost::regex_match(first, last, match, re)
                             : boost::regex_search(first, last, match, re);
    if (!found) return RegexOutcome::NoMatch;
    if (groups != nullptr) {
      groups->clear();
      for (std::size_t n = 0; n < match.size(); ++n) {
        const auto& group = match[static_cast<int>(n)];
        RegexSpan span;
        span.matched = group.matched;
        if (group.matched) {
          span.offset = static_cast<std::size_t>(group.first.Base() - text.data());
          span.length = static_cast<std::size_t>(group.second.Base() - group.first.Base());
        }
        groups->push_back(span);
      }
    }
    return RegexOutcome::Match;
  } catch (const regex_detail::Stop& stop) {
    return stop.outcome;
  } catch (const std::exception& e) {
    return IsRegexOverBudget(e) ? RegexOutcome::OverBudget : RegexOutcome::NoMatch;
  } catch (...) {
    return RegexOutcome::NoMatch;
  }
}

}  // namespace core
