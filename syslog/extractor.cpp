#include "syslog/extractor.h"

#include <boost/container/small_vector.hpp>
#include <exception>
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

  // Every "(?<" opens a named group when a ">" and, after it, a ")" follow somewhere; the
  // name is dropped and the group becomes a plain capturing group.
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

  if (rewritten.size() > kMaxPattern) {
    error_ = kTooLong;
    putters_.clear();
    return;
  }
  if (std::optional<std::string> refusal = core::RegexPatternRefusal(rewritten)) {
    error_ = "The regular expression is refused: " + *refusal + ".";
    putters_.clear();
    return;
  }
  try {
    expression_ = std::make_unique<const boost::regex>(rewritten);
  } catch (const std::exception& e) {
    // The engine reports a bad pattern only by throwing; its text is the user's diagnosis.
    error_ = e.what();
    if (error_.empty()) error_ = "Invalid regular expression.";
    putters_.clear();
  }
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
  const core::RegexOutcome outcome = core::RegexSearchBounded(
      subject, *expression_, false, &match,
      limit != nullptr ? limit->Limits().deadline : RenderLimit::Clock::time_point::max());
  if (outcome != core::RegexOutcome::Match) {
    if (outcome == core::RegexOutcome::OverBudget)
      core::WarnRegexOverBudget(expression_->str(), subject.size(),
                                limit != nullptr ? core::kRegexRenderingStopped
                                                 : "the extractor takes no fields from it");
    if (limit != nullptr && outcome != core::RegexOutcome::NoMatch)
      limit->BreakRegex(outcome == core::RegexOutcome::OutOfTime, subject.size());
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
