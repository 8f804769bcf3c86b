#include "syslog/extractor.h"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <optional>
#include <string>

#include "core/regex_budget.h"
#include "syslog/render_limit.h"

namespace syslog {

namespace {

constexpr std::string_view kTooLong = "Regular expression is too long.";
constexpr std::string_view kMessageGroup = "MESSAGE";

}  // namespace

void Extractor::Putter::operator()(Message& msg, MessagePart part, std::string_view prefix) const {
  switch (kind) {
    case Kind::Ignore:
      return;
    case Kind::Message:
      msg.message = part;
      return;
    case Kind::Field:
      if (prefix.empty()) {
        msg.SetField(key, name, part);
      } else {
        std::string full;
        full.reserve(prefix.size() + name.size());
        full.append(prefix).append(name);
        msg.SetField(FieldKey(full), full, part);
      }
      return;
  }
}

Extractor::Extractor(std::string_view pattern) {
  if (pattern.empty()) return;
  // Beyond twice the limit no pattern can be short enough once its names are dropped.
  if (pattern.size() > 2 * kMaxPattern) {
    error_ = kTooLong;
    return;
  }
  core::RegexRefusal refusal;
  std::optional<core::Regex> expression = core::Regex::Compile(pattern, {}, &refusal);
  std::size_t kept = pattern.size();
  if (expression) {
    // The named groups, in order, as the engine lists them.
    for (const std::optional<std::string>& name : expression->GroupNames()) {
      if (!name) continue;
      AddPutter(*name);
      kept -= std::min(kept, name->size() + 3);
    }
  } else if (!refusal.refused) {
    // What the engine cannot read as written may still be a pattern whose group names it
    // does not take (such as "(?<a-b>"): each "(?<...>" becomes "(" when a ")" follows, as
    // extractors have always read them, and the names stay the putters' own.
    std::string rewritten;
    rewritten.reserve(pattern.size());
    std::string_view rest = pattern;
    for (;;) {
      const std::size_t open = rest.find("(?<");
      if (open == std::string_view::npos) break;
      const std::size_t close = rest.find('>', open + 3);
      if (close == std::string_view::npos) break;
      if (rest.find(')', close + 1) == std::string_view::npos) break;
      rewritten.append(rest.substr(0, open + 1));
      AddPutter(rest.substr(open + 3, close - open - 3));
      rest.remove_prefix(close + 1);
    }
    rewritten.append(rest);
    core::RegexRefusal second;
    if (rewritten.size() != pattern.size())
      expression = core::Regex::Compile(rewritten, {}, &second);
    if (expression) {
      kept = rewritten.size();
    } else if (second.refused) {
      refusal = std::move(second);
    }
  }
  if (!expression) {
    putters_.clear();
    if (refusal.refused) {
      error_ = "The regular expression is refused: " + refusal.why + ".";
    } else {
      // The engine's text is the user's diagnosis.
      error_ = refusal.why.empty() ? "Invalid regular expression." : refusal.why;
    }
    return;
  }
  if (kept > kMaxPattern) {
    error_ = kTooLong;
    putters_.clear();
    return;
  }
  expression_ = std::move(expression);
}

Extractor::~Extractor() = default;
Extractor::Extractor(Extractor&&) noexcept = default;
Extractor& Extractor::operator=(Extractor&&) noexcept = default;

void Extractor::AddPutter(std::string_view group_name) {
  Putter putter;
  if (group_name.empty()) {
    putter.kind = Putter::Kind::Ignore;
  } else if (group_name == kMessageGroup) {
    putter.kind = Putter::Kind::Message;
  } else {
    putter.kind = Putter::Kind::Field;
    putter.key = FieldKey(group_name);
    putter.name.assign(group_name);
  }
  putters_.push_back(std::move(putter));
}

void Extractor::Apply(Message& msg, std::string_view prefix) const {
  if (putters_.empty() || !expression_ || msg.message.Empty()) return;
  if (msg.message.length > kMaxSubject) return;
  const std::string_view subject = msg.View(msg.message);
  if (subject.empty()) return;

  // Within the matching budget and, inside a rendering, its scope's deadline: a search that
  // ends at either is no match, and breaks the scope so that the rendering names the bound.
  RenderLimit* limit = RenderLimit::Active();
  if (limit != nullptr && limit->Stopped()) return;
  core::RegexSpans match;
  const core::RegexOutcome outcome = expression_->Search(
      subject, false, &match,
      limit != nullptr ? limit->Limits().deadline : RenderLimit::Clock::time_point::max());
  if (outcome != core::RegexOutcome::Match) {
    const std::string_view consequence =
        limit != nullptr ? core::kRegexRenderingStopped : core::kRegexNoFields;
    if (outcome == core::RegexOutcome::OverBudget)
      core::WarnRegexOverBudget(expression_->Pattern(), subject.size(),
                                subject.size(), consequence);
    else if (outcome == core::RegexOutcome::TimedOut)
      core::ReportRegexTimedOut(expression_->Pattern(), subject.size(), consequence);
    if (limit != nullptr && outcome != core::RegexOutcome::NoMatch)
      limit->BreakRegex(outcome != core::RegexOutcome::OverBudget, subject.size());
    return;
  }

  // All parts are taken before any putter runs: a "MESSAGE" group moving the cursor, or a
  // field append growing the buffer, must not change what the later groups receive.
  boost::container::small_vector<MessagePart, 16> parts(putters_.size(), kNullPart);
  const std::size_t base = static_cast<std::size_t>(subject.data() - msg.text.data());
  for (std::size_t n = 1; n <= putters_.size() && n < match.size(); ++n) {
    const core::RegexSpan& group = match[n];
    if (!group.matched || group.length == 0) continue;
    parts[n - 1] = MessagePart{static_cast<std::uint32_t>(base + group.offset),
                               static_cast<std::uint32_t>(group.length)};
  }
  for (std::size_t n = 0; n < putters_.size(); ++n)
    if (!parts[n].IsNull()) putters_[n](msg, parts[n], prefix);
}

}  // namespace syslog
