/*
 * Judges a feature configuration by building what the feature would build from it and returning
 * the first problem as a sentence. FeatureDocumentProblem works from the outside in: the shape and
 * the numbers of the whole document, then the named top-level members, then the filter expression
 * and the "exp" section. The two recursive walks, UnwritableNumber and ExpProblem, carry the path
 * of the current value along, so that a message can name the member. One enclosure over the
 * caller's index serves every compilation, and the compiled objects are dropped at once, because
 * only their failure matters.
 */
#include "server/feature_check.h"

#include <cmath>
#include <exception>
#include <string_view>

#include <boost/json.hpp>

#include "core/text.h"
#include "features/exprt_odbc.h"
#include "features/feature_manager.h"
#include "syslog/enclosure.h"
#include "syslog/filter_expr.h"
#include "syslog/printer.h"

namespace core {

namespace json = boost::json;

namespace {

// The keys of the "exp" section whose text values are message templates; the parts lists
// ({"filter","format"} objects) are found by their keys wherever they are.
constexpr std::string_view kTemplateKeys[] = {"filename", "resource", "subject", "body"};

bool IsTemplateKey(std::string_view key) {
  for (std::string_view k : kTemplateKeys)
    if (k == key) return true;
  return false;
}

// The first number of `v` that does not survive writing: not finite (1e400 reads as infinity,
// which the writer cannot give back as a number). `path` names `v`.
std::optional<std::string> UnwritableNumber(const json::value& v, const std::string& path) {
  // The path is returned only once a bad number is found. For {"exp":{"rates":[1,1e400]}} the
  // calls build "exp", "exp.rates" and "exp.rates[1]", and the last one comes back.
  if (v.is_double() && !std::isfinite(v.get_double())) return path;
  if (const json::object* o = v.if_object()) {
    for (const auto& member : *o) {
      // The document itself has the empty path, so its members get no leading dot.
      const std::string inner =
          path.empty() ? std::string(member.key()) : path + "." + std::string(member.key());
      if (auto found = UnwritableNumber(member.value(), inner)) return found;
    }
  } else if (const json::array* a = v.if_array()) {
    for (std::size_t n = 0; n < a->size(); ++n)
      if (auto found = UnwritableNumber((*a)[n], path + "[" + std::to_string(n) + "]"))
        return found;
  }
  return std::nullopt;
}

std::string Unusable(const std::string& path, const std::string& why) {
  return "\"" + path + "\" cannot be used: " + why;
}

// The templates and filters of the "exp" section, depth first; `sql` for the command list of
// the ODBC kind, whose formats are SQL templates.
std::optional<std::string> ExpProblem(const json::value& v, const std::string& path,
                                      syslog::Enclosure& enclosure, bool odbc) {
  // Array elements extend the path by their index, so the first command is "exp.commands[0]" when
  // its own members are visited; the SQL test below relies on this form.
  if (const json::array* a = v.if_array()) {
    for (std::size_t n = 0; n < a->size(); ++n)
      if (auto problem =
              ExpProblem((*a)[n], path + "[" + std::to_string(n) + "]", enclosure, odbc))
        return problem;
    return std::nullopt;
  }
  const json::object* o = v.if_object();
  // Numbers, booleans and null end the walk here, and so does a text that stands directly in an
  // array: a text is compiled only as the member of an object, where its key tells what it is.
  if (o == nullptr) return std::nullopt;
  for (const auto& member : *o) {
    const std::string key(member.key());
    const std::string inner = path + "." + key;
    const json::value& value = member.value();
    if (const json::string* text = value.if_string()) {
      // The constructors report a bad expression or template by throwing. Catching inside the loop
      // keeps `inner` at hand, so the message names the exact member.
      try {
        // The key alone decides, at any depth of the section; only an SQL "format" also depends on
        // `path`.
        if (key == "filter") {
          syslog::FilterExpr filter(*text, enclosure);
        } else if (key == "format" && odbc && path.starts_with("exp.commands[")) {
          // `path` is that of the enclosing object, not of the text. A "format" of the ODBC kind
          // outside the command list fails the prefix test and is compiled as an ordinary message
          // template below.
          std::vector<feature::SqlPiece> pieces;
          // A false result stands for the one case explained in the message; an exception from the
          // call goes to the handler below like that of the other compilers.
          if (!feature::CompileSqlTemplate(*text, enclosure, pieces))
            return Unusable(inner,
                            "a name in double quotes (a table or column) holds a field "
                            "reference; only values can come from the message, so name the "
                            "table itself, or put the reference in single quotes as a value.");
        } else if (key == "format" || IsTemplateKey(key)) {
          syslog::Printer printer(*text, enclosure);
        }
      } catch (const std::exception& e) {
        return Unusable(inner, ExceptionMessage(e));
      }
      // A text is finished here, whether or not its key called for a compilation; only other
      // values are searched further.
      continue;
    }
    if (auto problem = ExpProblem(value, inner, enclosure, odbc)) return problem;
  }
  return std::nullopt;
}

}  // namespace

const char* JsonKindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string: return "a string";
    case json::kind::array: return "an array";
    case json::kind::object: return "an object";
    case json::kind::bool_: return "true or false";
    case json::kind::null: return "null";
    // Signed, unsigned and floating-point numbers are three kinds to the library but one to the
    // client.
    default: return "a number";
  }
}

std::optional<std::string> FeatureDocumentProblem(const json::value& document,
                                                  strg::IndexIntf& index) {
  const json::object* o = document.if_object();
  if (o == nullptr)
    return std::string("The body must be a feature configuration (an object); it is ") +
           JsonKindName(document) + ".";
  // Comes before the round trip below because it can name the offending member, which the round
  // trip cannot.
  if (auto path = UnwritableNumber(document, ""))
    return "\"" + *path + "\" holds a number that a feature file cannot hold.";
  // The feature manager must be able to read what is written.
  boost::system::error_code ec;
  const json::value again = json::parse(json::serialize(document), ec);
  if (ec || !again.is_object())
    return std::string("The configuration does not read back as a feature file.");

  // A feature without a name cannot be told from another in any list, and one without a kind
  // never runs: neither is a feature.
  const json::value* name = o->if_contains("name");
  if (name == nullptr || !name->is_string() || name->get_string().empty())
    return std::string("\"name\" must be the feature's name (a text that is not empty); it is ") +
           (name ? JsonKindName(*name) : "missing") + ".";
  if (!o->contains("kind")) {
    std::string known;
    // Called with an empty kind only for the list it puts into `known`; its answer is not used.
    feature::Manager::KnownKind("", &known);
    return "\"kind\" must be one of " + known + "; it is missing.";
  }
  // In this check and the next two a missing member passes, but an explicit null is refused, since
  // it is found and has the wrong kind.
  for (const char* key : {"description"})
    if (const json::value* v = o->if_contains(key); v && !v->is_string())
      return "\"" + std::string(key) + "\" must be a text; it is " + JsonKindName(*v) + ".";
  for (const char* key : {"active", "suspended"})
    if (const json::value* v = o->if_contains(key); v && !v->is_bool())
      return "\"" + std::string(key) + "\" must be true or false; it is " + JsonKindName(*v) +
             ".";
  for (const char* key : {"context", "exp"})
    if (const json::value* v = o->if_contains(key); v && !v->is_object())
      return "\"" + std::string(key) + "\" must be an object; it is " + JsonKindName(*v) + ".";

  // Set only for the kind "EO"; it makes ExpProblem read the formats of the command list as SQL
  // templates.
  bool odbc = false;
  if (const json::value* kind = o->if_contains("kind")) {
    std::string known;
    const json::string* text = kind->if_string();
    if (text == nullptr || !feature::Manager::KnownKind(*text, &known))
      return "\"kind\" must be one of " + known + "; it is " +
             (text ? "\"" + std::string(*text) + "\"" : std::string(JsonKindName(*kind))) + ".";
    odbc = *text == "EO";
  }

  syslog::Enclosure enclosure(&index);
  if (const json::value* filter = o->if_contains("filter")) {
    const json::object* rules = filter->if_object();
    if (rules == nullptr)
      return std::string("\"filter\" must be an object {\"min_severity\", \"max_severity\", "
                         "\"group\", \"originators\", \"filter\": a filter expression}; it is ") +
             JsonKindName(*filter) + ".";
    if (const json::value* expression = rules->if_contains("filter")) {
      const json::string* text = expression->if_string();
      if (text == nullptr)
        return std::string("\"filter.filter\" must be a filter expression (a text); it is ") +
               JsonKindName(*expression) + ".";
      // Compile hands its error back as a result, unlike the constructor used in ExpProblem, so no
      // handler is needed here.
      auto compiled = syslog::FilterExpr::Compile(*text, enclosure);
      if (!compiled) return Unusable("filter.filter", compiled.error().message());
    }
  }
  // The walk must start with the path "exp", because the SQL test compares against the prefix
  // "exp.commands[".
  if (const json::value* exp = o->if_contains("exp"))
    if (auto problem = ExpProblem(*exp, "exp", enclosure, odbc)) return problem;
  return std::nullopt;
}

}  // namespace core
