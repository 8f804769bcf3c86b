/*
 * Keeps the running cost of the renderings on one thread and stops them at the first bound they
 * break. Constructing a scope puts it on top of a thread-local chain and destroying it restores
 * the one below. The charging calls add to counters and record a breach in `breach_`, which is not
 * overwritten afterwards, so they refuse from then on and Problem() names the first cause.
 */
#include "syslog/render_limit.h"

#include <fmt/format.h>

#include "core/regex_limit.h"
#include "core/text.h"

namespace syslog {
namespace {

thread_local RenderLimit* active_limit = nullptr;

void CutTo(std::string& text, std::size_t size) {
  if (text.size() > size) text.resize(core::Utf8FloorBoundary(text, size));
}

}  // namespace

RenderLimit::RenderLimit(const Bounds& bounds) : RenderLimit(bounds, kRenderTimeLimit) {}

RenderLimit::RenderLimit(const Bounds& bounds, std::chrono::nanoseconds processor_time)
    : bounds_(bounds), time_(processor_time, Clock::now()), outer_(active_limit) {
  // The chain has no other bookkeeping, so scopes must end in the reverse order of their
  // construction, on the thread that made them.
  active_limit = this;
}

RenderLimit::~RenderLimit() { active_limit = outer_; }

RenderLimit* RenderLimit::Active() { return active_limit; }

std::string RenderLimit::Problem() const {
  switch (breach_) {
    case Breach::None:
      return {};
    case Breach::Output:
      return fmt::format("a template renders more than {} bytes", bounds_.output);
    case Breach::Work:
      return fmt::format(
          "the modifiers of the templates produce more than {} bytes of text (computed fields "
          "included)",
          bounds_.work);
    case Breach::Parts:
      return fmt::format(
          "the templates run more than {} parts, nested dictionary templates included",
          bounds_.parts);
    case Breach::Time:
      return "rendering the templates ran out of time";
    case Breach::Regex:
      return fmt::format(
          "a regular expression exceeds its matching budget of {} steps over the text and {} "
          "states of the matcher on a text of {} characters",
          core::RegexStepBudget(regex_chars_), core::RegexStateBudget(regex_chars_),
          regex_chars_);
  }
  return {};
}

bool RenderLimit::PastDeadline() {
  const Clock::time_point now = Clock::now();
  return now > bounds_.deadline || time_.Passed(now);
}

bool RenderLimit::ChargeParts(std::size_t count) {
  if (Stopped()) return false;
  parts_ += count;
  if (parts_ <= bounds_.parts) return true;
  breach_ = Breach::Parts;
  return false;
}

void RenderLimit::BreakRegex(bool out_of_time, std::size_t text_chars) {
  if (Stopped()) return;
  breach_ = out_of_time ? Breach::Time : Breach::Regex;
  regex_chars_ = text_chars;
}

bool RenderLimit::ChargeValue(std::string& value) {
  if (Stopped()) {
    value.clear();
    return false;
  }
  // A value too long by itself is kept, cut, and is not added to the work; one that passes the
  // work or time bound is emptied further down.
  if (value.size() > bounds_.output) {
    CutTo(value, bounds_.output);
    breach_ = Breach::Output;
    return false;
  }
  work_ += value.size();
  // Reaching the bound exactly is allowed: with the defaults, four values of 16 MiB pass and one
  // more byte breaks it.
  if (work_ > bounds_.work) {
    breach_ = Breach::Work;
  } else if (PastDeadline()) {
    breach_ = Breach::Time;
  } else {
    return true;
  }
  value.clear();
  return false;
}

bool RenderLimit::CheckOutput(std::string& out, std::size_t start) {
  // Measured from `start`, so text already in `out` is neither counted nor cut; `start` must not
  // exceed its size. The cut comes before the Stopped() test, so it applies after an earlier
  // breach too.
  if (out.size() - start > bounds_.output) {
    out.resize(start + core::Utf8FloorBoundary(std::string_view(out).substr(start),
                                               bounds_.output));
    if (!Stopped()) breach_ = Breach::Output;
    return false;
  }
  if (Stopped()) return false;
  if (PastDeadline()) {
    breach_ = Breach::Time;
    return false;
  }
  return true;
}

}  // namespace syslog
