#pragma once
// Templates and filters whose rendering costs far more than their text: the shapes every
// rendering path must stop within its bounds. Each shape names the message it is rendered for,
// the field dictionary it needs (the "FD" blob "fan"), a template (a column, a details part,
// an export template, a report command) and a filter, and a part of the text that names the
// bound it breaks.
// The shapes are the seeds of the filter fuzzing too (tests/syslog/model/filter_expr_test.cpp).

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <random>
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

// A lookahead that always holds: put in front of a pattern, it leaves the pattern to the backtracking
// engine (the linear-time engine runs no lookaround), whose budget is then what ends a costly
// search. Without it the linear-time engine runs the same pattern in time linear in the text.
inline constexpr const char* kBacktrackingOnly = "(?=.?)";

// A pattern of nested repeats that backtracks without end on a line of words that does not
// end as it wants, padded with ordinary alternatives to `bytes`: the matcher's own bound grows
// with the square of the pattern's length, so only a budget independent of it stops it soon.
// On the backtracking engine (kBacktrackingOnly) unless `linear`.
inline std::string LongBacktrackingPattern(std::size_t bytes = 415, bool linear = false) {
  std::string pattern = std::string(linear ? "" : kBacktrackingOnly) + R"(^(\w+\s?)*$)";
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

// `^(?:\w+`, `count` empty groups (`group`) and `\s?)*$`: each step of the backtracking
// matcher visits every group, so each character it reads costs microseconds (4,000 groups:
// 16,017 bytes). On the backtracking engine (kBacktrackingOnly) unless `linear`.
inline std::string EmptyGroupsPattern(int count, bool linear = false,
                                      const std::string& group = "(?:)") {
  return std::string(linear ? "" : kBacktrackingOnly) + R"(^(?:\w+)" + RepeatText(group, count) +
         R"(\s?)*$)";
}

// `\w+` inside `depth` nested groups, repeated: the same cost from nesting.
inline std::string NestedGroupsPattern(int depth, bool linear = false) {
  return std::string(linear ? "" : kBacktrackingOnly) + "^(?:" + RepeatText("(?:", depth) +
         R"(\w+)" + RepeatText(")", depth) + R"(\s?)*$)";
}

// Patterns whose every step costs far more than the characters the matcher reads, on a line of
// words that ends in "!" (LineOfWords): each either ends within its search's time or is refused
// before it is compiled, naming `refusal`.
struct RegexShape {
  std::string name;
  std::string pattern;
  const char* refusal;  // "" for a pattern that compiles
  // True for a pattern the linear-time engine runs: its searches end without a budget, in time
  // linear in the text, and never stop a rendering.
  bool linear = false;
};

inline std::vector<RegexShape> RegexShapes() {
  // What hides a recursion or a flood of groups from a reader of the syntax that is not the
  // engine: an escape that takes "[" ("\\c["), a comment that runs to the line's end under
  // "(?x)", a comment group, a quoted "[", and a "]" escaped inside a bracket expression.
  const std::pair<const char*, std::string> blinds[] = {
      {"\\c[", R"(\c[)"},        {"(?x)#[", "#[\n"},     {"(?#[)", "(?#[)"},
      {"\\Q[\\E", R"(\Q[\E)"}, {"[\\]]", R"([\]])"},
  };
  std::vector<RegexShape> shapes = {
      {"4,000 empty groups", EmptyGroupsPattern(4000), ""},
      {"4,000 empty groups, linear", EmptyGroupsPattern(4000, true), "", true},
      {"900 empty groups", EmptyGroupsPattern(900), ""},
      // 999: a caller may put one group of its own around a pattern.
      {"999 empty capturing groups", EmptyGroupsPattern(999, false, "()"), ""},
      {"999 empty capturing groups, linear", EmptyGroupsPattern(999, true, "()"), "", true},
      {"1,001 empty capturing groups", EmptyGroupsPattern(1001, false, "()"),
       "more than 1000 groups"},
      {"4,000 empty capturing groups, linear", EmptyGroupsPattern(4000, true, "()"),
       "more than 1000 groups"},
      {"300 nested groups", NestedGroupsPattern(300), ""},
      {"300 nested groups, linear", NestedGroupsPattern(300, true), "", true},
      {"100 nested groups", NestedGroupsPattern(100), ""},
      {"a recursion", R"(^(\w(?1)?\s?)*$)", "calls itself"},
      {"a recursion among empty groups", R"(^(\w(?1)?)" + RepeatText("(?:)", 10) + R"(\s?)*$)",
       "calls itself"},
      {"a whole-pattern recursion", R"(^\w(?R)?\s?$)", "calls itself"},
      {"a named subroutine", R"(^(?<w>\w+\s?)(?&w)*$)", "calls itself"},
  };
  for (const auto& [name, blind] : blinds) {
    const std::string x = blind == "#[\n" ? "(?x)" : "";
    shapes.push_back({"a recursion after " + std::string(name),
                      x + R"(^(\w(?:)" + blind + R"(|(?1))?\s?)*$)", "calls itself"});
    shapes.push_back({"7,900 groups and a recursion after " + std::string(name),
                      x + R"(^(\w(?:)" + blind + R"(|(?1))?\s?)" + RepeatText("()", 7900) + ")*$",
                      "calls itself"});
    shapes.push_back({"1,001 groups after " + std::string(name),
                      x + R"(^(?:\w(?:)" + blind + ")?" + RepeatText("()", 1001) + R"(\s?)*$)",
                      "more than 1000 groups"});
  }
  return shapes;
}

// A pattern drawn from a grammar of what the compiler takes: groups (capturing, named, empty,
// nested), alternation whose branches overlap, every quantifier, backreferences, recursion and
// subroutine calls, lookarounds and case folding, padded at random with empty groups, nested
// groups or ordinary alternatives up to `max_bytes` (the 16 KB pattern limit at most). Aimed at
// lines of words: many patterns backtrack over them.
class RegexGrammar {
 public:
  explicit RegexGrammar(unsigned long seed) : rng_(seed) {}

  std::string Pattern(std::size_t max_bytes) {
    groups_ = 0;
    std::string body = Alternation(3);
    const std::size_t target = Below(max_bytes + 1);
    const std::size_t room = target > body.size() + 16 ? target - body.size() - 16 : 0;
    switch (Below(4)) {
      case 0:  // empty groups beside the body, inside its repeat; some beyond the cap of groups
        body += RepeatText("(?:)", static_cast<int>(std::min<std::size_t>(room / 4, Below(1200))));
        break;
      case 1: {  // nested around the body
        const int depth = static_cast<int>(std::min<std::size_t>(room / 4, Below(1200)));
        body = RepeatText("(?:", depth) + body + RepeatText(")", depth);
        break;
      }
      case 2:  // ordinary alternatives
        for (int i = 0; body.size() + 40 < target; ++i)
          body += "|sshd\\[\\d+\\]: x" + std::to_string(i);
        break;
      default:
        break;
    }
    if (Chance(2)) body = "(?:" + body + ")" + Quantifier();
    return (Chance(2) ? "^" : "") + body + (Chance(2) ? "$" : "");
  }

  // A line of words up to `max_bytes`, sometimes ending in "!", sometimes in mixed case.
  std::string Text(std::size_t max_bytes) {
    static const char* const words[] = {"word", "Word", "wo", "rd", "w", "d0", "WORD", "a"};
    const std::size_t target = Chance(4) ? max_bytes - Below(max_bytes / 8 + 1) : Below(4000);
    std::string text;
    while (text.size() + 6 < target) {
      text += words[Below(std::size(words))];
      text += Chance(8) ? "" : " ";
    }
    if (Chance(2)) text += "!";
    return text;
  }

 private:
  bool Chance(unsigned n) { return rng_() % n == 0; }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

  std::string Quantifier() {
    static const char* const q[] = {"", "", "*", "+", "?", "{0,3}", "{2,}", "*?", "+?", "{1,5}?"};
    return q[Below(std::size(q))];
  }

  std::string Atom(int depth) {
    static const char* const plain[] = {"\\w", "\\s", "\\d", ".", "[a-z]", "[^ ]", "w",
                                        "o",   "rd",  " ",   "!", "\\b", "[[:alpha:]]"};
    const std::size_t kind = depth <= 0 ? 0 : Below(14);
    switch (kind) {
      case 1:
        ++groups_;
        return "(" + Alternation(depth - 1) + ")";
      case 2:
        return "(?:" + Alternation(depth - 1) + ")";
      case 3:
        return "(?:)";
      case 4:
        ++groups_;
        return "(?<n" + std::to_string(groups_) + ">" + Alternation(depth - 1) + ")";
      case 5:
        return (Chance(2) ? "(?=" : "(?!") + Alternation(depth - 1) + ")";
      case 6:
        return Chance(2) ? "(?<=w)" : "(?<!\\s)";
      case 7:
        return groups_ > 0 ? "\\" + std::to_string(1 + Below(groups_)) : "\\w";
      case 8:  // recursion and subroutine calls, now and then
        if (!Chance(3)) return "\\w+";
        return groups_ > 0 && Chance(2) ? "(?" + std::to_string(1 + Below(groups_)) + ")?"
                                        : "(?R)?";
      case 9:
        return Chance(2) ? "(?i)" : "(?i:" + Alternation(depth - 1) + ")";
      case 10:
        return "(?:" + Sequence(depth - 1) + ")" + (Chance(2) ? "*" : "+");
      default:
        return plain[Below(std::size(plain))];
    }
  }

  std::string Sequence(int depth) {
    std::string out;
    for (std::size_t n = 1 + Below(4); n > 0; --n) {
      const std::string atom = Atom(depth);
      // What repeats nothing or is repeated already takes no quantifier.
      const bool bare = atom.ends_with("*") || atom.ends_with("+") || atom.ends_with("?") ||
                        atom == "(?i)" || atom == "\\b" || atom.starts_with("(?<=") ||
                        atom.starts_with("(?<!");
      out += bare ? atom : atom + Quantifier();
    }
    return out;
  }

  // Branches that often overlap: one of them is a copy of another with a tail.
  std::string Alternation(int depth) {
    std::string first = Sequence(depth);
    if (!Chance(3)) return first;
    std::string out = first;
    for (std::size_t n = 1 + Below(3); n > 0; --n)
      out += "|" + (Chance(2) ? first + Atom(0) : Sequence(depth));
    return out;
  }

  std::mt19937 rng_;
  std::size_t groups_ = 0;
};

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
