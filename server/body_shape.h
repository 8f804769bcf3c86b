#pragma once
// What a POST or PUT body must hold before a handler stores it. The record readers keep their
// default for a member that is missing or of another JSON type, which is right for a file a
// person edits but wrong for a write: the sender would get a success reply for a record that
// holds something other than what was sent (a group without its name, a tab count of 0). So a
// writing handler states the members it reads and refuses, before anything is stored, a body
// that is not an object, a required member that is missing, and any member of another type.
// Members not listed pass unchecked (a newer client may send more). Any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>

#include "web_ui/server.h"

namespace core {

enum class FieldKind {
  kText,          // a JSON string, also empty
  kName,          // a JSON string that is not empty
  kInteger,       // a number with a whole value that fits a signed 64-bit integer
  kBool,          // true or false
  kObject,        // an object
  kArray,         // an array of anything
  kTextArray,     // an array of strings
  kIntegerArray,  // an array of whole numbers
};

struct FieldRule {
  std::string_view name;
  FieldKind kind;
  bool required = false;
};

// The first member of `body` that breaks its rule: its name (prefixed with `prefix` and a dot
// when one is given) and what it must be. The name is empty when `body` itself is not an object.
struct BodyProblem {
  std::string field;
  std::string wanted;
};
std::optional<BodyProblem> FindBodyProblem(const boost::json::value& body,
                                           std::span<const FieldRule> rules,
                                           std::string_view prefix = {});

// The same check as a refusal: 400 with a message naming the member (or saying that the body
// must be an object), and the generic error 22; nullopt when the body fits the rules.
std::optional<boost::system::error_code> CheckBodyShape(const ui::Server::Context& context,
                                                        const boost::json::value& body,
                                                        std::span<const FieldRule> rules,
                                                        std::string_view prefix = {});

// "a text", "an object", ...: how a message names the JSON type a member has.
const char* FieldKindText(FieldKind kind);

}  // namespace core
