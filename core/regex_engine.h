#pragma once
// core::Regex: every regular expression of the system, compiled once by the engine that will
// run it. A pattern is compiled first by the linear-time engine (RE2), whose searches take time
// linear in the text whatever the pattern; only a pattern it cannot run (backreferences,
// lookaround, conditionals, possessive and atomic forms, "\c", "(?x)", comments, ...) is run by
// the backtracking engine (Boost.Regex), within a budget of steps. What is refused, and why,
// comes from the compiled programs themselves: a recursion or subroutine call in the
// backtracking engine's program, or more capturing groups than kMaxRegexGroups as the engine
// counts them. The syntax is the one users have always written (Perl, as Boost.Regex reads it):
// a pattern the backtracking engine refuses is refused whichever engine would run it.
// Light header: the engines stay inside regex_engine.cpp.

#include "core/regex_limit.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// What the texts searched are, and so what a character is.
enum class RegexText {
  // Bytes: a character is a byte; classes and case folding are those of ASCII. The intake's
  // filter, originator rules and extractors search message bytes so.
  Bytes,
  // Unicode: the text is searched as wide text (one wchar_t per code point); classes and case
  // folding know every letter. Templates and filter terms search so.
  Unicode,
};

struct RegexOptions {
  RegexText text = RegexText::Bytes;
  bool icase = false;
};

enum class RegexEngine {
  Linear,        // RE2: time linear in the text
  Backtracking,  // Boost.Regex within a budget of steps
};

// Why a pattern was not compiled.
struct RegexRefusal {
  // True when the pattern is valid but must not run (a recursion, too many groups); false when
  // it does not compile at all.
  bool refused = false;
  std::string why;
};

class Regex {
 public:
  using Clock = std::chrono::steady_clock;

  // The compiled pattern, or nothing with the reason in `refusal` when given.
  static std::optional<Regex> Compile(std::string_view pattern, const RegexOptions& options = {},
                                      RegexRefusal* refusal = nullptr);

  const std::string& Pattern() const;
  const RegexOptions& Options() const;
  // The engine that runs the pattern. Unicode patterns whose classes, word boundaries or case
  // folding reach beyond ASCII run on RE2 for texts of ASCII characters only, where both
  // engines classify alike (UnicodeNeedsBacktracking).
  RegexEngine Engine() const;
  bool UnicodeNeedsBacktracking() const;
  // The number of capturing groups, and the name of each (index 1 to GroupCount(); nothing for
  // a group written without a name, "" for "(?<>"; index 0 is the whole match), as the engine
  // that compiled it lists them.
  std::size_t GroupCount() const;
  const std::vector<std::optional<std::string>>& GroupNames() const;

  // A search anywhere in `text` (the whole text when `whole`), filling `groups` when given and
  // the text matches (group 0 the match, then each capturing group; offsets in bytes). Bytes
  // patterns only. Never throws.
  RegexOutcome Search(std::string_view text, bool whole, RegexSpans* groups = nullptr,
                      Clock::time_point deadline = Clock::time_point::max()) const;
  // The same over wide text (offsets in wide characters). Unicode patterns only.
  RegexOutcome Search(std::wstring_view text, bool whole, RegexSpans* groups = nullptr,
                      Clock::time_point deadline = Clock::time_point::max()) const;

  struct Impl;

 private:
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Names a search that ended at its safety net of processor time (RegexOutcome::TimedOut) as the
// error it is, with what became of the text (`consequence`); at most one line per pattern a
// minute. Any thread.
void ReportRegexTimedOut(std::string_view pattern, std::size_t text_bytes,
                         std::string_view consequence);
// Searches ended by the safety net since the process started. Any thread.
std::size_t RegexTimedOutCount();

}  // namespace core
