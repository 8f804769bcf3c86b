#pragma once
// Boost.Regex with the project's bound on matching work (core/regex_limit.h), and the warning
// about texts that exceed it. Heavy header: include it from .cpp files only.
//
// Every search of the project goes through RegexSearchBounded. Boost.Regex's own bound grows
// with the square of the pattern's size (about N*S*S states for a text of N and a pattern of
// S), so a long pattern of nested repeats could backtrack for minutes within it. The search
// here walks the text through an iterator that counts every step of the matcher over it
// (reading a character, moving over one) and ends the search at a budget that grows with the
// text only, at the search's safety net (kRegexTimeLimit of the searching thread's processor
// time), or at the caller's deadline (wall time), whichever comes first. Patterns no budget
// bounds (recursion, thousands of groups) are refused before they are compiled
// (RegexPatternRefusal).

#include "core/regex_limit.h"
#include "core/thread_work_deadline.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

namespace core {

// True when `e` is the matcher giving up: too many states visited, or its backtracking memory
// used up. Such a text is treated as not matching.
bool IsRegexOverBudget(const std::exception& e) noexcept;

// Warns that `pattern` (UTF-8) used up its budget on a text of `text_bytes` (`text_chars`
// characters, which the budget grows with), and what became of the text (`consequence`, one of
// the phrases in core/regex_limit.h); at most one line per pattern a minute, the next one
// counting what was left out. Any thread.
void WarnRegexOverBudget(std::string_view pattern, std::size_t text_bytes, std::size_t text_chars,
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
// search ends at most kChunk steps after its safety net or the caller's deadline passed.
class StepMeter {
 public:
  static constexpr std::uint64_t kChunk = kRegexClockSteps;

  // `deadline` is the caller's, in wall time (OutOfTime); the search's safety net (TimedOut)
  // is kRegexTimeLimit of this thread's processor time from now, which a busy machine does not
  // use up. The budget of steps (OverBudget) is what ends a costly search: the same on any
  // machine.
  StepMeter(std::uint64_t budget, Clock::time_point deadline)
      : budget_(budget), deadline_(deadline), own_limit_(kRegexTimeLimit, Clock::now()) {}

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
      if (own_limit_.Passed(now)) throw Stop{RegexOutcome::TimedOut};
    }
    left_ = budget_ - used_ < kChunk ? budget_ - used_ : kChunk;
    used_ += left_;
  }

  std::uint64_t budget_;
  Clock::time_point deadline_;
  ThreadWorkDeadline own_limit_;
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

// The backtracking engine's own count of the states it runs through: every state of the
// compiled program it executes (a character, a group's start or end, an alternative, a repeat)
// is one, so a pattern whose states cost much per character read uses its budget up as fast as
// it uses processor time. RegexSearchBounded sets the budget of the search it runs on this
// thread; the matcher reads it when it starts (below).
inline thread_local std::ptrdiff_t state_budget = 0;

template <class Matcher>
void SetStateLimit(std::ptrdiff_t& max_state_count) {
  max_state_count = state_budget > 0 ? state_budget : BOOST_REGEX_MAX_STATE_COUNT;
}

}  // namespace regex_detail

}  // namespace core

// The matchers over the counting iterators take their limit of states from the search's budget
// instead of the library's estimate, which grows with the square of the pattern's size.
namespace boost::BOOST_REGEX_DETAIL_NS {
template <>
inline void perl_matcher<::core::regex_detail::StepIterator<char>,
                         std::allocator<sub_match<::core::regex_detail::StepIterator<char>>>,
                         regex_traits<char>>::estimate_max_state_count(std::random_access_iterator_tag*) {
  ::core::regex_detail::SetStateLimit<void>(max_state_count);
}
template <>
inline void perl_matcher<::core::regex_detail::StepIterator<wchar_t>,
                         std::allocator<sub_match<::core::regex_detail::StepIterator<wchar_t>>>,
                         regex_traits<wchar_t>>::estimate_max_state_count(std::random_access_iterator_tag*) {
  ::core::regex_detail::SetStateLimit<void>(max_state_count);
}
}  // namespace boost::BOOST_REGEX_DETAIL_NS

namespace core {

// The size of a compiled program, for kRegexProgramTextBound.
template <class CharT, class Traits>
std::size_t RegexProgramBytes(const boost::basic_regex<CharT, Traits>& re) {
  // raw_storage::size() only reads, though it is not declared const.
  using Storage = boost::BOOST_REGEX_DETAIL_NS::raw_storage;
  return re.empty() ? 0 : const_cast<Storage&>(re.get_data().m_data).size();
}

// Searches `text` for `re` (anywhere, or the whole text when `whole`) within
// RegexStepBudget(text.size()) steps over the text and RegexStateBudget(text.size()) states of
// the matcher, and only while the program's size times the text's length stays within
// kRegexProgramTextBound (OverBudget), by `deadline` (wall time: OutOfTime) and within the
// safety net kRegexTimeLimit of this thread's processor time (TimedOut). Fills `groups`, when
// given and the text matches, with group 0 (the match) and every capture group. Never throws
// for the search: a matcher that gives up is OverBudget, any other failure of the library
// NoMatch.
template <class CharT, class Traits>
RegexOutcome RegexSearchBounded(std::basic_string_view<CharT> text,
                                const boost::basic_regex<CharT, Traits>& re, bool whole,
                                RegexSpans* groups = nullptr,
                                std::chrono::steady_clock::time_point deadline =
                                    std::chrono::steady_clock::time_point::max()) {
  using Iterator = regex_detail::StepIterator<CharT>;
  if (static_cast<std::uint64_t>(RegexProgramBytes(re)) * text.size() > kRegexProgramTextBound)
    return RegexOutcome::OverBudget;
  regex_detail::StepMeter meter(RegexStepBudget(text.size()), deadline);
  regex_detail::state_budget = static_cast<std::ptrdiff_t>(RegexStateBudget(text.size()));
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
