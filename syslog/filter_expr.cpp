/*
 * Compiles a filter text into a flat list of nodes in prefix order and evaluates that list for the
 * enclosure's current message. Build strips outer parentheses, swaps quoted literals for numbered
 * marks so that their bytes cannot pass for syntax, and lets ParseSubexpression split the rest
 * down to single terms, which ParseTerm and AddTerm turn into predicates. Syntax errors travel as
 * an internal exception and leave as a runtime_error or an error code. Passes walks the nodes with
 * one shared cursor, and a term renders its field before testing the text.
 */
#include "syslog/filter_expr.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/text.h"
#include "syslog/enclosure.h"
#include "syslog/filter_list.h"
#include "syslog/printer.h"
#include "syslog/regex_util.h"
#include "syslog/render_limit.h"

namespace syslog {

namespace {

// Thrown inside the compiler only; the public entry points turn it into their error form.
struct CompileFailure {
  FilterErr code;
};

[[noreturn]] void Fail(FilterErr code) { throw CompileFailure{code}; }

class FilterErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "filter-expression"; }
  std::string message(int value) const override {
    switch (static_cast<FilterErr>(value)) {
      case FilterErr::TooLong:
        return "Filter is too long";
      case FilterErr::MismatchedParentheses:
        return "Mismatched parentheses";
      case FilterErr::MismatchedQuotes:
        return "Mismatched quotes";
      case FilterErr::TooComplex:
        return "Filter is too complex";
      case FilterErr::EmptySubexpression:
        return "Empty subexpression";
      case FilterErr::InvalidField:
        return "Invalid field";
      case FilterErr::InvalidValue:
        return "Invalid value";
      case FilterErr::InvalidValueIndex:
        return "Invalid value index";
      case FilterErr::UnrecognizedSubexpression:
        return "Unrecognized subexpression";
      case FilterErr::UnrecognizedAfterNumber:
        return "Unrecognized subexpression after a number";
      case FilterErr::InvalidOperator:
        return "Invalid operator";
    }
    // Reached for a number outside the enumeration, since an error_code can carry any int.
    return "Filter error";
  }
};

// Being the largest value, it compares above every real position, so StripParentheses handles a
// "(" that never closes like one that closes too late.
constexpr std::uint32_t kNoClose = std::numeric_limits<std::uint32_t>::max();

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A signed 64-bit decimal as the C library reads it: leading white space and a sign allowed,
// reading stops at the first other byte, no digits give 0, out of range the nearest limit.
std::int64_t ReadInt64(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (IsSpace(text[i]) || text[i] == '\v' || text[i] == '\f')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The negative range reaches one further than the positive one, so the limit on the magnitude
  // depends on the sign.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  std::uint64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const unsigned digit = text[i] - '0';
    // Tests magnitude * 10 + digit > limit without computing the product, which could wrap. With
    // the positive limit and 922337203685477580 read so far, a 7 still fits and gives the maximum,
    // while an 8 stops at the limit.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The magnitude 2^63 has no positive signed counterpart to negate, so the minimum is returned
  // directly.
  return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                            : -static_cast<std::int64_t>(magnitude);
}

// What a term keeps of its rendering buffer between messages, at most.
constexpr std::size_t kKeptTermBytes = 4096;

// A term that renders its field for the current message and hands the text to a test.
template <class Test>
class FieldTerm final : public FilterExpr::Predicate {
 public:
  FieldTerm(Printer field, Test test) : field_(std::move(field)), test_(std::move(test)) {}
  bool operator()() override {
    text_.clear();  // reused: a term renders its field for every message
    field_.PrintTo(text_, 5);
    const bool result = test_(std::string_view(text_));
    // A large rendering is not kept: a filter of many terms lives as long as its feature or
    // report, and would otherwise hold every term's largest value for all that time.
    if (text_.capacity() > kKeptTermBytes) std::string().swap(text_);
    return result;
  }

 private:
  Printer field_;
  Test test_;
  std::string text_;
};

// Takes the place of a regex term whose pattern is too long or does not compile. The filter still
// builds and the term is false for every message, which means that a "not" in front of it is true.
class FalseTerm final : public FilterExpr::Predicate {
 public:
  bool operator()() override { return false; }
};

template <class Test>
std::unique_ptr<FilterExpr::Predicate> MakeTerm(Printer field, Test test) {
  return std::make_unique<FieldTerm<Test>>(std::move(field), std::move(test));
}

enum class Op {
  Equal,
  NotEqual,
  Less,
  LessEqual,
  Greater,
  GreaterEqual,
  Contains,
  DoesNotContain,
  StartsWith,
  EndsWith,
  In,
  NotIn,
  ReMatches,
  ReMatchesI,
  ReContains,
  ReContainsI
};

// The lookup in AddTerm needs an exact match, case included, so "<" and "<=" cannot be confused
// whatever their order here.
constexpr std::pair<std::string_view, Op> kOperators[] = {
    {"=", Op::Equal},
    {"!=", Op::NotEqual},
    {"<", Op::Less},
    {"<=", Op::LessEqual},
    {">", Op::Greater},
    {">=", Op::GreaterEqual},
    {"CONTAINS", Op::Contains},
    {"DOES_NOT_CONTAIN", Op::DoesNotContain},
    {"STARTS_WITH", Op::StartsWith},
    {"ENDS_WITH", Op::EndsWith},
    {"IN", Op::In},
    {"NOT_IN", Op::NotIn},
    {"RE_MATCHES", Op::ReMatches},
    {"RE_MATCHES_I", Op::ReMatchesI},
    {"RE_CONTAINS", Op::ReContains},
    {"RE_CONTAINS_I", Op::ReContainsI},
};

// The four orderings, by the sign of a comparison.
template <class Cmp>
std::unique_ptr<FilterExpr::Predicate> MakeOrder(Printer field, std::string value, bool number,
                                                 Cmp cmp) {
  // An unquoted value compares as a number, a quoted one as text. For a field "9", {x} < 10 holds
  // because 9 is below 10, but {x} < "10" does not, because "9" sorts after "1". A field without
  // leading digits counts as 0.
  if (number)
    return MakeTerm(std::move(field), [n = ReadInt64(value), cmp](std::string_view f) {
      const std::int64_t fn = ReadInt64(f);
      // A three-way test instead of fn - n, which could overflow for values far apart.
      return cmp(fn < n ? -1 : fn > n ? 1 : 0);
    });
  return MakeTerm(std::move(field), [v = std::move(value), cmp](std::string_view f) {
    return cmp(core::CompareUtf16Units(f, v));
  });
}

std::unique_ptr<FilterExpr::Predicate> MakeRegex(Printer field, const std::string& pattern,
                                                 bool icase, bool whole) {
  if (pattern.size() > FilterExpr::kMaxPattern) return std::make_unique<FalseTerm>();
  // Compiled once here and moved into the term, so each evaluation only converts the field text
  // and searches it.
  auto re = CompileWideRegex(pattern, icase);
  if (!re) return std::make_unique<FalseTerm>();
  return MakeTerm(std::move(field), [re = std::move(*re), whole](std::string_view f) {
    if (RegexTextTooLong(f)) return false;  // never matches: not converted
    const std::wstring text = ToWideText(f);
    return whole ? RegexMatchesAll(text, *re) : RegexContains(text, *re);
  });
}

std::unique_ptr<FilterExpr::Predicate> MakeListTerm(Printer field, std::string name,
                                                    Enclosure& enclosure, bool negate) {
  // The name goes into the term beside the list so that the list can be fetched again later. The
  // enclosure is captured by address and therefore has to outlive the filter.
  std::shared_ptr<FilterList> list = enclosure.GetFilterList(name);
  return MakeTerm(std::move(field), [list = std::move(list), name = std::move(name),
                                     enc = &enclosure, negate](std::string_view f) mutable {
    // The enclosure clears the flag when the stored lists change: fetch the current one.
    if (!list->valid) list = enc->GetFilterList(name);
    // Comparing with the flag inverts the answer for NOT_IN: a field that is in the list gives
    // true != true, hence false.
    return list->Contains(f) != negate;
  });
}

}  // namespace

const boost::system::error_category& FilterErrCat() noexcept {
  static const FilterErrCatImpl category;
  return category;
}

// Where each "(" of the text being parsed closes, found once per text: the enclosing test of
// every nested level is then a look-up instead of a scan, so «((((…))))» stays linear.
struct FilterExpr::Parse {
  explicit Parse(Enclosure& enc) : enclosure(enc) {}

  // Pairs parentheses with a stack of open positions: "(a)(b)" gives close[0] = 2 and close[3] =
  // 5. A ")" with nothing open is skipped, and a "(" left open keeps kNoClose. The text is only
  // viewed, so it must live as long as the table is used.
  void Index(std::string_view text) {
    base = text;
    close.assign(text.size(), kNoClose);
    std::vector<std::uint32_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '(') {
        open.push_back(static_cast<std::uint32_t>(i));
      } else if (text[i] == ')' && !open.empty()) {
        close[open.back()] = static_cast<std::uint32_t>(i);
        open.pop_back();
      }
    }
  }

  Enclosure& enclosure;
  std::string_view base;              // every view handed to the steps lies in it
  std::vector<std::uint32_t> close;   // per byte: for "(", the position of its ")"
  std::vector<std::string> literals;  // the quoted literals, in order
};

FilterExpr::FilterExpr(std::string_view text, Enclosure& enclosure) {
  try {
    // Only CompileFailure is translated, here and in Compile; other exceptions, such as bad_alloc,
    // reach the caller unchanged.
    Build(text, enclosure);
  } catch (const CompileFailure& failure) {
    throw std::runtime_error(make_error_code(failure.code).message());
  }
}

boost::system::result<FilterExpr> FilterExpr::Compile(std::string_view text, Enclosure& enclosure) {
  FilterExpr expr;
  try {
    expr.Build(text, enclosure);
  } catch (const CompileFailure& failure) {
    return make_error_code(failure.code);
  }
  return expr;
}

std::vector<std::string_view> FilterExpr::OperatorNames() {
  std::vector<std::string_view> names;
  for (const auto& [name, op] : kOperators) names.push_back(name);
  return names;
}

FilterExpr::~FilterExpr() = default;
FilterExpr::FilterExpr(FilterExpr&&) noexcept = default;
FilterExpr& FilterExpr::operator=(FilterExpr&&) noexcept = default;

void FilterExpr::Build(std::string_view text, Enclosure& enclosure) {
  if (text.size() > kMaxText) Fail(FilterErr::TooLong);
  Parse parse(enclosure);
  // Whole-text parentheses are removed before the literals are taken out, so parentheses
  // inside quotes count here.
  parse.Index(text);
  std::string_view view = text;
  // Each round removes one layer, and the loop ends when neither step changes the view: " ((x)) "
  // becomes "((x))", "(x)" and then "x".
  while (StripParentheses(view, parse) || TrimSpaces(view)) {
  }
  // An empty text, or one such as "( )", leaves no nodes, and Passes then accepts every message.
  // An empty part inside a larger expression is an error instead.
  if (view.empty()) return;
  const std::string stripped = ExtractLiterals(view, parse.literals);
  // Replacing the literals shifted the positions, and the views now point into `stripped`, so the
  // table has to be rebuilt before parsing.
  parse.Index(stripped);
  ParseSubexpression(stripped, parse, 0);
}

bool FilterExpr::TrimSpaces(std::string_view& view) {
  const std::size_t size = view.size();
  while (!view.empty() && IsSpace(view.front())) view.remove_prefix(1);
  while (!view.empty() && IsSpace(view.back())) view.remove_suffix(1);
  // Reports whether anything was removed, which is what keeps the stripping loops going.
  return view.size() != size;
}

bool FilterExpr::StripParentheses(std::string_view& view, const Parse& parse) {
  if (view.size() < 2 || view.front() != '(' || view.back() != ')') return false;
  if (view.size() > 2) {
    // The table is indexed by position in the whole text, so the view's start is turned into an
    // offset from the base. A view into any other buffer would make this subtraction meaningless.
    const std::size_t first = view.data() - parse.base.data();
    const std::size_t last = first + view.size() - 1;
    const std::uint32_t close = parse.close[first];
    if (close < last) return false;  // the first "(" closes before the end
    // Closing after the view, or never: what lies between does not balance.
    if (close != last) Fail(FilterErr::MismatchedParentheses);
  }
  view = view.substr(1, view.size() - 2);
  return true;
}

// Each literal is replaced by one quote mark and its index, with no closing quote. The text {x} =
// "a or ""b""" becomes {x} = "0, and literal 0 is a or "b". Without this step the "or" inside the
// quotes would split the expression.
std::string FilterExpr::ExtractLiterals(std::string_view text, std::vector<std::string>& literals) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    std::string literal;
    for (++i;; ++i) {
      if (i >= text.size()) Fail(FilterErr::MismatchedQuotes);
      if (text[i] != '"') {
        literal += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        literal += '"';
        ++i;
      } else {
        ++i;
        break;
      }
    }
    out += '"';
    out += std::to_string(literals.size());
    literals.push_back(std::move(literal));
  }
  return out;
}

std::size_t FilterExpr::FindKeyword(std::string_view view, std::string_view keyword) {
  int braces = 0;
  int parens = 0;
  // The bound is written as a sum because view.size() - keyword.size() would wrap for a view
  // shorter than the keyword.
  for (std::size_t i = 0; i + keyword.size() <= view.size(); ++i) {
    const char c = view[i];
    if (c == '{') {
      ++braces;
    } else if (braces > 0) {
      if (c == '}') --braces;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      --parens;
    } else if (parens == 0 && view.compare(i, keyword.size(), keyword) == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

void FilterExpr::ParseSubexpression(std::string_view view, Parse& parse, int depth) {
  // Chains group to the right, so every further "or" or "and" goes one level deeper. The limit
  // therefore bounds the length of a chain as well as the nesting of parentheses.
  if (depth > kMaxDepth) Fail(FilterErr::TooComplex);
  while (StripParentheses(view, parse) || TrimSpaces(view)) {
  }
  // Also catches a missing operand: "{a} = 1 or" leaves nothing to the right of the keyword.
  if (view.empty()) Fail(FilterErr::EmptySubexpression);
  // Splitting at the first "or", then the first "and", gives or the lowest precedence and
  // groups chains to the right.
  if (const std::size_t p = FindKeyword(view, "or"); p != std::string_view::npos) {
    // The operator goes in before its operands, which gives the prefix order Eval relies on. {a} =
    // 1 or {b} = 2 and not {c} = 3 is stored as or, term, and, term, not, term.
    nodes_.push_back({kOr, nullptr});
    ParseSubexpression(view.substr(0, p), parse, depth + 1);
    ParseSubexpression(view.substr(p + 2), parse, depth + 1);
  } else if (const std::size_t q = FindKeyword(view, "and"); q != std::string_view::npos) {
    nodes_.push_back({kAnd, nullptr});
    ParseSubexpression(view.substr(0, q), parse, depth + 1);
    ParseSubexpression(view.substr(q + 3), parse, depth + 1);
  } else if (view.size() >= 3 && view.starts_with("not")) {
    nodes_.push_back({kNot, nullptr});
    ParseSubexpression(view.substr(3), parse, depth + 1);
  } else {
    ParseTerm(view, parse);
  }
}

void FilterExpr::ParseTerm(std::string_view view, Parse& parse) {
  if (view.empty() || view.front() != '{') Fail(FilterErr::InvalidField);
  const std::size_t close = view.find('}');
  if (close == std::string_view::npos) Fail(FilterErr::InvalidField);
  // The braces stay part of the field, because AddTerm compiles it as a template. For {sev} <= 3
  // the field is {sev}, the operator "<=" and the value "3".
  const std::string_view field = view.substr(0, close + 1);
  std::string_view rest = view.substr(close + 1);
  TrimSpaces(rest);
  if (rest.empty()) Fail(FilterErr::InvalidValue);
  // The operator is whatever precedes the first digit, minus sign or quote, so a new operator name
  // must contain none of these.
  const std::size_t start = rest.find_first_of("0123456789-\"");
  if (start == std::string_view::npos) Fail(FilterErr::InvalidValue);
  std::string_view op = rest.substr(0, start);
  TrimSpaces(op);
  const std::string_view value = rest.substr(start);

  if (value.front() == '"') {
    std::size_t i = 1;
    std::size_t index = 0;
    for (; i < value.size() && IsDigit(value[i]); ++i)
      index = std::min<std::size_t>(index * 10 + (value[i] - '0'), parse.literals.size());
    if (i == 1 || index >= parse.literals.size()) Fail(FilterErr::InvalidValueIndex);
    if (i < value.size()) Fail(FilterErr::UnrecognizedSubexpression);
    AddTerm(field, op, parse.literals[index], false, parse.enclosure);
    return;
  }
  // The first byte is already known to be a digit or a minus sign, so the check starts at the
  // second.
  for (std::size_t i = 1; i < value.size(); ++i)
    if (!IsDigit(value[i]) && value[i] != '-') Fail(FilterErr::UnrecognizedAfterNumber);
  AddTerm(field, op, std::string(value), true, parse.enclosure);
}

// `number` matters only to the four orderings. The other operators use the value as written, so
// {x} = 07 does not match a field "7".
void FilterExpr::AddTerm(std::string_view field_ref, std::string_view op, std::string value,
                         bool number, Enclosure& enclosure) {
  const auto found = std::find_if(std::begin(kOperators), std::end(kOperators),
                                  [op](const auto& entry) { return entry.first == op; });
  if (found == std::end(kOperators)) Fail(FilterErr::InvalidOperator);
  Printer field(field_ref, enclosure);

  std::unique_ptr<Predicate> term;
  switch (found->second) {
    case Op::Equal:
    case Op::NotEqual:
      term =
          MakeTerm(std::move(field), [v = std::move(value), negate = found->second == Op::NotEqual](
                                         std::string_view f) { return (f == v) != negate; });
      break;
    case Op::Less:
      term = MakeOrder(std::move(field), std::move(value), number, [](int c) { return c < 0; });
      break;
    case Op::LessEqual:
      term = MakeOrder(std::move(field), std::move(value), number, [](int c) { return c <= 0; });
      break;
    case Op::Greater:
      term = MakeOrder(std::move(field), std::move(value), number, [](int c) { return c > 0; });
      break;
    case Op::GreaterEqual:
      term = MakeOrder(std::move(field), std::move(value), number, [](int c) { return c >= 0; });
      break;
    case Op::Contains:
    case Op::DoesNotContain:
      term = MakeTerm(std::move(field),
                      [v = std::move(value), negate = found->second == Op::DoesNotContain](
                          std::string_view f) { return core::ContainsBytes(f, v) != negate; });
      break;
    case Op::StartsWith:
      term = MakeTerm(std::move(field),
                      [v = std::move(value)](std::string_view f) { return f.starts_with(v); });
      break;
    case Op::EndsWith:
      term = MakeTerm(std::move(field),
                      [v = std::move(value)](std::string_view f) { return f.ends_with(v); });
      break;
    case Op::In:
    case Op::NotIn:
      term =
          MakeListTerm(std::move(field), std::move(value), enclosure, found->second == Op::NotIn);
      break;
    case Op::ReMatches:
      term = MakeRegex(std::move(field), value, false, true);
      break;
    case Op::ReMatchesI:
      term = MakeRegex(std::move(field), value, true, true);
      break;
    case Op::ReContains:
      term = MakeRegex(std::move(field), value, false, false);
      break;
    case Op::ReContainsI:
      term = MakeRegex(std::move(field), value, true, false);
      break;
  }
  terms_.push_back(std::move(term));
  // The node borrows the predicate that terms_ owns. The predicate is allocated on its own, so the
  // pointer stays good when terms_ grows or the filter is moved.
  nodes_.push_back({kTerm, terms_.back().get()});
}

// On entry the cursor is at the root of a subtree, on return at its last node, so callers step
// once to reach the next operand. With `skip` set the nodes are still walked, which keeps the
// cursor right, but no term runs.
bool FilterExpr::Eval(std::size_t& cursor, bool skip) {
  if (cursor >= nodes_.size()) return true;
  const Node node = nodes_[cursor];
  switch (node.kind) {
    case kOr: {
      ++cursor;
      const bool left = Eval(cursor, skip);
      ++cursor;
      // With nodes or, T0, and, T1, T2 and T0 true, the right side is walked in skip mode: the
      // cursor ends on T2 without T1 or T2 rendering a field.
      const bool right = Eval(cursor, left || skip);
      return left || right;
    }
    case kAnd: {
      ++cursor;
      const bool left = Eval(cursor, skip);
      ++cursor;
      const bool right = Eval(cursor, !left || skip);
      return left && right;
    }
    case kNot:
      ++cursor;
      return !Eval(cursor, skip);
    default:
      // The true returned for a skipped term carries no meaning; the operator that asked for the
      // skip already has its result from the left operand.
      return skip || (*node.term)();
  }
}

bool FilterExpr::Passes() {
  if (nodes_.empty()) return true;
  // All terms of one evaluation share one budget: the caller's scope, else one of its own.
  std::optional<RenderLimit> own;
  if (RenderLimit::Active() == nullptr) own.emplace();
  std::size_t cursor = 0;
  const bool passes = Eval(cursor, false);
  // Under a caller's scope the text is cleared, because the bound that was hit belongs to that
  // scope. With an own scope it is read before the scope ends on return.
  problem_ = own ? own->Problem() : std::string();
  return passes;
}

}  // namespace syslog
