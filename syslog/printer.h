#pragma once
// syslog::Printer: a message template («{RECEIVED} {ORIGINATOR_NAME}: {MESSAGE|EscHTML}»)
// compiled once against one enclosure into a short list of parts, then rendered for whatever
// message the enclosure has loaded last. Compiling never fails: a malformed reference becomes
// literal text or is dropped; rendering never fails: a missing value renders as empty text.
// What a rendering may produce is bounded (syslog::RenderLimit): a value or text that breaks a
// bound is cut there and the rest of the rendering left out; callers that must not use a cut
// text ask the scope they set up. Every rendering, nested ones included, and every part it runs
// counts towards the scope's part bound, so breadth is bounded as the depth rule bounds depth.
//
// Rules: (1) a printer must not outlive its enclosure and is used by the enclosure's thread
// only; (2) depth bounds nesting through computed fields and template-valued dictionary
// entries: PrintTo(out, d) renders nothing for d <= 1 and runs its parts at d - 1, each nested
// template one level lower, so every cycle ends; callers render at depth 5 (Print()).

#include <boost/container/small_vector.hpp>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "syslog/modifiers.h"

namespace syslog {

class Enclosure;

class Printer {
 public:
  // One part appends its text for the current message at the given depth.
  using Part = std::function<void(int depth, std::string& out)>;
  // The "|"-separated tokens of a field reference; token 0 is the name.
  using Tokens = boost::container::small_vector<std::string_view, 8>;

  // What "EscSQL" escapes for. Standard: quote, backslash and NUL, for databases that read
  // backslash escapes in literals (the ODBC exporter's targets). Sqlite: SQLite literals know no
  // backslash escape, so only the quote is doubled (NUL still becomes "\0", which SQLite would
  // otherwise take for the end of the statement).
  enum class SqlDialect { kStandard, kSqlite };

  Printer(std::string_view text, Enclosure& enclosure, SqlDialect sql = SqlDialect::kStandard);
  Printer(Printer&& other) noexcept;
  Printer& operator=(Printer&& other) noexcept;
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  ~Printer();

  // Appends the rendering to `out` (never clears it); nothing when depth <= 1.
  void PrintTo(std::string& out, int depth) const;
  // The rendering at the top level: the same text as PrintTo(out, 5) on an empty string.
  std::string Print() const;

  // Builds the modifier chain from tokens[1...]; unknown tokens are ignored, a pattern that
  // does not compile is dropped.
  static printer::ModChain ParseMods(const Tokens& tokens, Enclosure& enclosure,
                                     SqlDialect sql = SqlDialect::kStandard);

  // How many parts the template compiled to.
  std::size_t PartCount() const { return parts_.size(); }

  // The names of the fields every message has, whatever its parser: "MESSAGE", "SEVERITY", ...
  static std::span<const std::string_view> BuiltInFields();
  // The names of the receive-time fields ("RECEIVED", "RECEIVED_UTC_MS", ...); a reference
  // that starts with "RECEIVED" is the longest of them it starts with.
  static std::span<const std::string_view> TimeFields();

 private:
  void PushTextPart(std::string_view text);
  void PushFieldPart(std::string_view ref, Enclosure& enclosure);
  // `ref` is the whole reference, from "RECEIVED" on.
  void PushTimePart(std::string_view ref, Enclosure& enclosure);
  void PushEnumFieldsPart(std::string_view sub_template, Enclosure& enclosure,
                          std::string_view prefix);

  SqlDialect sql_ = SqlDialect::kStandard;
  boost::container::small_vector<Part, 3> parts_;
};

}  // namespace syslog
