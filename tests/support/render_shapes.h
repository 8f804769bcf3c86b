#pragma once
// Templates and filters whose rendering costs far more than their text: the shapes every
// rendering path must stop within its bounds. Each shape names the message it is rendered for,
// the field dictionary it needs (the "FD" blob "fan"), a template (a column, a details part,
// an export template, a report command) and a filter, and a part of the text that names the
// bound it breaks.
// The shapes are the seeds of the filter fuzzing too (tests/syslog/model/filter_expr_test.cpp).

#include <string>
#include <utility>
#include <vector>

namespace brd_test {

struct RenderShape {
  const char* name;
  std::string message;     // the stored message's text
  std::string dictionary;  // the "FD" blob "fan"; "" for none
  std::string tmpl;
  std::string filter;
  std::string bound;  // in the problem text of the template and of the filter
  // The computed fields (name, template) the message's context must have; none for most.
  std::vector<std::pair<std::string, std::string>> computed = {};
};

// The name of the dictionary RenderShape::dictionary is stored under.
inline constexpr const char* kShapeDictionary = "fan";

inline std::string RepeatText(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// "{<field>|m|m|...|<tail>}": `count` times the modifier `m`.
inline std::string ModifierChain(const std::string& field, const std::string& m, int count,
                                 const std::string& tail = "") {
  return "{" + field + RepeatText("|" + m, count) + tail + "}";
}

// "<term> or <term> or ...": `count` terms.
inline std::string OrTerms(const std::string& term, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i == 0 ? "" : " or ") + term;
  return out;
}

// A pattern of nested repeats that backtracks without end on a line of words that does not
// end as it wants, padded with ordinary alternatives to `bytes`: the matcher's own bound grows
// with the square of the pattern's length, so only a budget independent of it stops it soon.
inline std::string LongBacktrackingPattern(std::size_t bytes = 415) {
  std::string pattern = R"(^(\w+\s?)*$)";
  for (int i = 0; pattern.size() < bytes; ++i)
    pattern += R"(|sshd\[\d+\]: Accepted publickey for \w+ from [\d.]+ port )" +
               std::to_string(i);
  return pattern;
}

// About `bytes` of words and a "!" at the end, which LongBacktrackingPattern() never matches.
inline std::string LineOfWords(std::size_t bytes = 3000) {
  std::string line;
  while (line.size() < bytes) line += "word ";
  return line + "!";
}

inline std::vector<RenderShape> RenderShapes() {
  // The default entry of the dictionary applies that same dictionary 200 times: every
  // reference renders about 200^3 nested templates, all empty.
  const std::string fan_ref = "{SEVERITY_NUM|KBX:fan}";
  const std::string fan = "#\n" + RepeatText(fan_ref, 200) + "\n";
  const std::string quotes(4000, '\'');
  // Twelve doublings of 4,000 quotes stay under a value's 16 MiB; cut to 5 bytes they produce
  // nothing, but cost 32 MiB of modifier work each.
  const std::string doubled_cut = ModifierChain("MESSAGE", "EscSQL", 12, "|5");
  // 28 doublings of 33 quotes would be gigabytes.
  const std::string compounding = ModifierChain("MESSAGE", "EscSQL", 28);
  const std::string pattern = LongBacktrackingPattern();
  // Twelve doublings make 16,384,000 quotes, 31 MiB of work; searched for 20,000 of them and an
  // "x", a search that compares the needle again at every position takes minutes. The third
  // term's work breaks the work bound; the first two terms' searches run in full before.
  const std::string long_needle =
      ModifierChain("MESSAGE", "EscSQL", 12) + " CONTAINS \"" + std::string(20000, '\'') + "x\"";
  return {
      {"dictionary fan-out", "fan-out", fan, "[" + fan_ref + "]", fan_ref + " = \"x\"",
       "100000 parts"},
      {"fan-out in many terms", "fan-out", fan, RepeatText(fan_ref, 30),
       OrTerms(fan_ref + " = \"x\"", 30), "100000 parts"},
      {"many terms over one message's work", quotes, "", RepeatText(doubled_cut, 34),
       OrTerms(doubled_cut + " = \"x\"", 34), "67108864 bytes"},
      {"a compounding chain", RepeatText("it's ", 33), "", compounding,
       compounding + " CONTAINS \"zz\"", "16777216 bytes"},
      {"compounding chains in many terms", RepeatText("it's ", 33), "",
       RepeatText(compounding, 20), OrTerms(compounding + " = \"\"", 20), "16777216 bytes"},
      {"a long pattern of nested repeats", LineOfWords(), "", "{MESSAGE|r/" + pattern + "/}",
       "{MESSAGE} RE_CONTAINS \"" + pattern + "\"", "matching budget"},
      {"a long needle in a long rendering", quotes, "", RepeatText(doubled_cut, 3),
       OrTerms(long_needle, 3), "67108864 bytes"},
  };
}

// The shapes that need computed fields in the message's context (RenderShape::computed): a
// path that can give the message one runs them as well.
inline std::vector<RenderShape> ComputedFieldShapes() {
  // Forty computed fields of 16 MiB each (512 references to a message of 32,768 bytes), each
  // within every bound of its own rendering; a message keeps the values it computed, so
  // unless they count, one message holds 640 MiB.
  RenderShape held{"forty computed fields of 16 MiB", std::string(32768, 'a'), "", "", "",
                   "67108864 bytes"};
  for (int i = 0; i < 40; ++i) {
    const std::string name = "C" + std::to_string(i);
    held.computed.emplace_back(name, RepeatText("{MESSAGE}", 512));
    held.tmpl += "{" + name + "|5}";
    held.filter += (i == 0 ? "{" : " or {") + name + "} = \"x\"";
  }
  return {held};
}

}  // namespace brd_test
