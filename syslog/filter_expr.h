#pragma once
// syslog::FilterExpr: a filter text such as «{SEVERITY_NUM} <= 3 and {MESSAGE} CONTAINS "disk"»
// compiled once against one enclosure into terms and a node sequence in prefix order, then
// evaluated for whatever message the enclosure has loaded last.
//
// Rules: (1) the expression refers to the enclosure, which must outlive it, and is used by the
// enclosure's thread only; (2) compiling rejects malformed text with one of the fixed messages
// of FilterErr; evaluation never fails (bad numbers count as 0, bad or over-long regular
// expressions and over-long fields never match, a missing filter list is empty); (3) the
// nodes never change after compiling; a filter-list term replaces its list when the enclosure
// marked it invalid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace syslog {

class Enclosure;

// Why a filter text does not compile; message() gives the fixed text users see.
enum class FilterErr {
  TooLong = 1,                // "Filter is too long"
  MismatchedParentheses,      // "Mismatched parentheses"
  MismatchedQuotes,           // "Mismatched quotes"
  TooComplex,                 // "Filter is too complex"
  EmptySubexpression,         // "Empty subexpression"
  InvalidField,               // "Invalid field"
  InvalidValue,               // "Invalid value"
  InvalidValueIndex,          // "Invalid value index"
  UnrecognizedSubexpression,  // "Unrecognized subexpression"
  UnrecognizedAfterNumber,    // "Unrecognized subexpression after a number"
  InvalidOperator,            // "Invalid operator"
};
const boost::system::error_category& FilterErrCat() noexcept;
inline boost::system::error_code make_error_code(FilterErr e) noexcept {
  return {static_cast<int>(e), FilterErrCat()};
}

class FilterExpr {
 public:
  // The longest filter text compiled, in bytes.
  static constexpr std::size_t kMaxText = 65536;
  // Subexpressions are parsed at most this deep (each or, and and not adds one level).
  static constexpr int kMaxDepth = 255;
  // Regular expressions longer than this many bytes make their term always false.
  static constexpr std::size_t kMaxPattern = 16384;

  // One term: tests the enclosure's current message.
  class Predicate {
   public:
    virtual ~Predicate() = default;
    virtual bool operator()() = 0;
  };

  // Compiles `text`; throws std::runtime_error whose what() is the FilterErr's message.
  FilterExpr(std::string_view text, Enclosure& enclosure);
  // The same without exceptions: the error is a FilterErr.
  static boost::system::result<FilterExpr> Compile(std::string_view text, Enclosure& enclosure);
  ~FilterExpr();
  FilterExpr(FilterExpr&&) noexcept;
  FilterExpr& operator=(FilterExpr&&) noexcept;
  FilterExpr(const FilterExpr&) = delete;
  FilterExpr& operator=(const FilterExpr&) = delete;

  // The comparison operators a term may use ("=", "CONTAINS", "RE_MATCHES_I", ...).
  static std::vector<std::string_view> OperatorNames();

  // An empty expression (from a text of only white space and enclosing parentheses) passes
  // every message; callers test it first.
  bool Empty() const { return nodes_.empty(); }

  // Evaluates the node at `cursor` and its operands for the current message and leaves the
  // cursor on the last node of that subtree. With `skip` set, no term is tested (the result
  // then means nothing): the walk only moves the cursor. Start with cursor 0 and skip false.
  bool Eval(std::size_t& cursor, bool skip);
  // Empty() or Eval from the first node. All terms are rendered under one budget
  // (syslog::RenderLimit): the caller's scope, else one of the evaluation's own, which
  // Problem() then reports on.
  bool Passes();
  // The bound the last Passes() broke in a scope of its own ("" when none, or when the
  // caller's scope bounded it: the caller asks that scope).
  const std::string& Problem() const { return problem_; }

 private:
  enum NodeKind : std::int32_t { kOr = 0, kAnd = 1, kNot = 2, kTerm = 3 };
  struct Node {
    std::int32_t kind;
    Predicate* term;  // kTerm only
  };
  struct Parse;  // what compiling keeps until the nodes are built

  FilterExpr() = default;
  // Compiles into this (empty) expression; throws FilterErr.
  void Build(std::string_view text, Enclosure& enclosure);

  // The compiler's steps; each throws FilterErr on malformed text.
  static bool TrimSpaces(std::string_view& view);
  static bool StripParentheses(std::string_view& view, const Parse& parse);
  static std::string ExtractLiterals(std::string_view text, std::vector<std::string>& literals);
  static std::size_t FindKeyword(std::string_view view, std::string_view keyword);
  void ParseSubexpression(std::string_view view, Parse& parse, int depth);
  void ParseTerm(std::string_view view, Parse& parse);
  void AddTerm(std::string_view field, std::string_view op, std::string value, bool number,
               Enclosure& enclosure);

  std::vector<std::unique_ptr<Predicate>> terms_;  // the predicates stay where they are
  std::vector<Node> nodes_;
  std::string problem_;
};

}  // namespace syslog

template <>
struct boost::system::is_error_code_enum<syslog::FilterErr> : std::true_type {};
