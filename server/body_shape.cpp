/*
 * Tests a JSON body against a list of field rules and words the first mismatch for the sender.
 * CheckBodyShape calls FindBodyProblem, which looks up each rule's member, lets Fits judge its
 * type and builds the message from FieldKindText. Nothing is converted or stored and no state is
 * shared, so a handler can run the check before it touches its data.
 */
#include "server/body_shape.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <boost/json.hpp>

#include "server/api_query.h"
#include "server/feature_check.h"

namespace core {

namespace json = boost::json;

namespace {

bool IsWholeNumber(const json::value& v) {
  if (v.is_int64()) return true;
  // Boost.JSON holds integers above the signed range as unsigned: 9223372036854775807 is accepted
  // and 9223372036854775808 is not.
  if (v.is_uint64())
    return v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v.is_double()) {
    const double d = v.get_double();
    // 5.0 passes and 5.5 does not. The bound of 9.2e18 lies just inside the signed 64-bit limit of
    // about 9.223e18, so an accepted double can be converted without overflow.
    return std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18;
  }
  return false;
}

bool Fits(const json::value& v, FieldKind kind) {
  switch (kind) {
    case FieldKind::kText:
      return v.is_string();
    case FieldKind::kName:
      // Only a zero-length string is refused; a single space passes.
      return v.is_string() && !v.get_string().empty();
    case FieldKind::kInteger:
      return IsWholeNumber(v);
    case FieldKind::kBool:
      return v.is_bool();
    case FieldKind::kObject:
      return v.is_object();
    case FieldKind::kArray:
      return v.is_array();
    case FieldKind::kTextArray:
      if (!v.is_array()) return false;
      // An empty array passes, and one element of another type fails the whole member.
      for (const json::value& e : v.get_array())
        if (!e.is_string()) return false;
      return true;
    case FieldKind::kIntegerArray:
      if (!v.is_array()) return false;
      for (const json::value& e : v.get_array())
        if (!IsWholeNumber(e)) return false;
      return true;
  }
  // Reached only by a kind that has no case above; it then fits nothing.
  return false;
}

}  // namespace

// The phrases are written to stand before " is required; it is ...", so a new one must read well
// there.
const char* FieldKindText(FieldKind kind) {
  switch (kind) {
    case FieldKind::kText:
      return "a text";
    case FieldKind::kName:
      return "a text that is not empty";
    case FieldKind::kInteger:
      return "a whole number";
    case FieldKind::kBool:
      return "true or false";
    case FieldKind::kObject:
      return "an object";
    case FieldKind::kArray:
      return "an array";
    case FieldKind::kTextArray:
      return "an array of texts";
    case FieldKind::kIntegerArray:
      return "an array of whole numbers";
  }
  return "a value";
}

std::optional<BodyProblem> FindBodyProblem(const json::value& body,
                                           std::span<const FieldRule> rules,
                                           std::string_view prefix) {
  const json::object* o = body.if_object();
  // With a prefix the problem is reported under that prefix; without one the field stays empty,
  // which CheckBodyShape takes to mean the body itself.
  if (o == nullptr)
    return BodyProblem{std::string(prefix),
                       std::string("an object is required; it is ") + JsonKindName(body) + "."};
  for (const FieldRule& rule : rules) {
    // Prefix "context" and rule "fields" give "context.fields".
    std::string field = prefix.empty() ? std::string(rule.name)
                                       : std::string(prefix) + "." + std::string(rule.name);
    const json::value* v = o->if_contains(rule.name);
    // Null here means the key is absent. A member sent as JSON null is found, fits no kind and is
    // refused even when optional.
    if (v == nullptr) {
      if (!rule.required) continue;
      return BodyProblem{std::move(field),
                         std::string(FieldKindText(rule.kind)) + " is required; it is missing."};
    }
    // Rules are tried in the order given and the first failure ends the search, so their order
    // decides which problem the sender sees. The "(empty)" ending explains why a string was
    // refused where a name is required.
    if (!Fits(*v, rule.kind))
      return BodyProblem{std::move(field), std::string(FieldKindText(rule.kind)) +
                                               " is required; it is " + JsonKindName(*v) +
                                               (v->is_string() && v->get_string().empty()
                                                    ? " (empty)."
                                                    : ".")};
  }
  return std::nullopt;
}

std::optional<boost::system::error_code> CheckBodyShape(const ui::Server::Context& context,
                                                        const json::value& body,
                                                        std::span<const FieldRule> rules,
                                                        std::string_view prefix) {
  auto problem = FindBodyProblem(body, rules, prefix);
  // nullopt tells the handler to go on; any other result is the refusal to return.
  if (!problem) return std::nullopt;
  // Only a body that is not an object, checked without a prefix, gets this wording. With a prefix
  // the refusal below names the field instead.
  if (problem->field.empty())
    return ui::Server::Refuse(
        context, boost::system::errc::make_error_code(boost::system::errc::invalid_argument),
        "The body must be an object; it is " + std::string(JsonKindName(body)) + ".");
  return BadField(context, problem->field, problem->wanted);
}

}  // namespace core
