#pragma once
// Templates and filters whose rendering costs far more than their text: the shapes every
// rendering path must stop within its bounds. Each shape names the message it is rendered for,
// the field dictionary it needs (the "FD" blob "fan"), a template (a column, a details part,
// an export template, a report command) and a filter, and a part of the text that names the
// bound it breaks.

#include <string>
#include <vector>

namespace brd_test {

struct RenderShape {
  const char* name;
  std::string message;     // the stored message's text
  std::string dictionary;  // the "FD" blob "fan"; "" for none
  std::string tmpl;
  std::string filter;
  std::string bound;  // in the problem text of the template and of the filter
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
  };
}

}  // namespace brd_test
