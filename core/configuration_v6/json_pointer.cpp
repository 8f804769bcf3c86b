#include "core/configuration_v6/json_pointer.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

namespace core::v6 {

namespace json = boost::json;

namespace {

// Splits off the first reference token of `rest` (which starts with "/") and unescapes it;
// nullopt for a malformed pointer (no leading "/", "~" not followed by "0" or "1").
std::optional<std::string> NextToken(std::string_view& rest) {
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  rest.remove_prefix(1);
  const std::size_t end = rest.find('/');
  const std::string_view raw = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  std::string token;
  token.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '~') {
      token += raw[i];
      continue;
    }
    if (i + 1 >= raw.size()) return std::nullopt;
    if (raw[i + 1] == '0') token += '~';
    else if (raw[i + 1] == '1') token += '/';
    else return std::nullopt;
    ++i;
  }
  return token;
}

// An array index as RFC 6901 writes it: "0" or digits without a leading zero.
std::optional<std::size_t> ArrayIndex(std::string_view token) {
  if (token.empty() || token.size() > 18) return std::nullopt;
  if (token.size() > 1 && token.front() == '0') return std::nullopt;
  std::size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

}  // namespace

const json::value* FindPointer(const json::value& root, std::string_view pointer) {
  const json::value* at = &root;
  while (!pointer.empty()) {
    const std::optional<std::string> token = NextToken(pointer);
    if (!token) return nullptr;
    if (const json::object* o = at->if_object()) {
      at = o->if_contains(*token);
    } else if (const json::array* a = at->if_array()) {
      const std::optional<std::size_t> index = ArrayIndex(*token);
      at = index && *index < a->size() ? &(*a)[*index] : nullptr;
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

json::value* FindPointer(json::value& root, std::string_view pointer) {
  return const_cast<json::value*>(FindPointer(std::as_const(root), pointer));
}

bool WritePointer(json::value& root, std::string_view pointer, json::value v) {
  // Every token is read before anything is created, so a malformed pointer leaves no trace.
  std::vector<std::string> tokens;
  while (!pointer.empty()) {
    std::optional<std::string> token = NextToken(pointer);
    if (!token) return false;
    tokens.push_back(std::move(*token));
  }
  if (tokens.empty()) {
    root = std::move(v);
    return true;
  }
  json::value* at = &root;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    json::object* o = at->if_object();
    if (o == nullptr) return false;
    // A missing member on the way becomes an empty object; an existing one must be an object,
    // which the next round checks.
    auto it = o->find(tokens[i]);
    at = it != o->end() ? &it->value() : &o->emplace(tokens[i], json::object{}).first->value();
  }
  json::object* o = at->if_object();
  if (o == nullptr) return false;
  (*o)[tokens.back()] = std::move(v);
  return true;
}

}  // namespace core::v6
