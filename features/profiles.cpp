/*
 * Builds the lookup of e-mail accounts and HTTP endpoints from the server configuration, and holds
 * the JSON conversions of an HTTP endpoint. LoadProfiles runs one template over two arrays; the
 * template converts entries through value_to, which for endpoints leads to the reader here. The
 * resulting maps are keyed by the name inside the record, so an entry's position matters only when
 * two share a name.
 */
#include "features/profiles.h"

#include <cmath>
#include <limits>

#include <boost/json.hpp>

#include "core/json_read.h"
#include "email/smtp_profile_json.h"
#include "features/http_endpoint_json.h"

namespace json = boost::json;

HttpEndpoint tag_invoke(json::value_to_tag<HttpEndpoint>, const json::value& jv) {
  using core::json_read::ReadString;
  HttpEndpoint e;
  const json::object* o = jv.if_object();
  if (o == nullptr) return e;
  ReadString(*o, "name", e.name);
  ReadString(*o, "server", e.server);
  ReadString(*o, "request_type", e.request_type);
  ReadString(*o, "content_type", e.content_type);
  ReadString(*o, "user_agent", e.user_agent);
  ReadString(*o, "headers", e.headers);
  ReadString(*o, "username", e.username);
  ReadString(*o, "password", e.password);
  core::AskKey("authentication", core::KeyKind::kInteger);
  if (const json::value* v = o->if_contains("authentication")) {
    // An integer above 2^63-1 is held as uint64 and matches neither branch below, so like a text
    // it is noted and authentication stays 0.
    std::int64_t n = 0;
    bool integral = false;
    if (v->is_int64()) {
      n = v->get_int64();
      integral = true;
    } else if (v->is_double()) {
      const double d = v->get_double();
      // [-2^63, 2^63): the range a double converts to int64 without overflow.
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        // The cast is reached only after the checks, since converting an out-of-range double is
        // undefined behaviour. 2.5 and NaN fail the trunc comparison; infinity passes it but fails
        // the range.
        n = static_cast<std::int64_t>(d);
        integral = true;
      }
    }
    // Going through uint32 keeps the low 32 bits: 4294967298 (2^32 + 2) becomes 2, and -1 stays
    // -1.
    if (integral) e.authentication = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    else core::NoteWrongKey("authentication", core::KeyKind::kInteger, *v);
  }
  return e;
}

void tag_invoke(json::value_from_tag, json::value& jv, const HttpEndpoint& e) {
  json::object o(jv.storage());
  o.emplace("name", e.name);
  o.emplace("server", e.server);
  o.emplace("content_type", e.content_type);
  o.emplace("request_type", e.request_type);
  o.emplace("user_agent", e.user_agent);
  o.emplace("headers", e.headers);
  o.emplace("authentication", e.authentication);
  o.emplace("username", e.username);
  o.emplace("password", e.password);
  jv = std::move(o);
}

namespace feature {

std::optional<SmtpProfile> Profiles::FindSmtpProfile(const std::string& name) const {
  const auto found = email_accounts.find(name);
  if (found == email_accounts.end()) return std::nullopt;
  return found->second;
}

namespace {

// Account needs a value_to reader and a string member called name, which becomes the map key.
template <class Account>
void LoadAccounts(const json::value& config, std::string_view pointer,
                  std::map<std::string, Account>& out) {
  boost::system::error_code ec;
  // Dropping the leading slash yields the plain key, which holds for pointers to top-level
  // members; the pointer must not be empty, or substr throws.
  const std::string_view key = pointer.substr(1);
  core::AskKey(key, core::KeyKind::kRecordList);
  // With an error code, a path that is not found gives null instead of an exception.
  const json::value* list = config.find_pointer(pointer, ec);
  if (list != nullptr && !list->is_array())
    core::NoteWrongKey(key, core::KeyKind::kRecordList, *list);
  if (list == nullptr || !list->is_array()) return;
  core::ReadPlace list_place(key);
  for (std::size_t i = 0; i < list->get_array().size(); ++i) {
    const json::value& e = list->get_array()[i];
    // Noted before the index is opened as a place, because here the index itself is the key with
    // the wrong value.
    if (!e.is_object()) core::NoteWrongKey(std::to_string(i), core::KeyKind::kObject, e);
    core::ReadPlace place(i);
    Account account = json::value_to<Account>(e);
    // This also drops an endpoint entry that is not an object, since it reads as a default record
    // with an empty name.
    if (account.name.empty()) continue;
    // The key is a separate copy: moving account.name into it could leave the stored record
    // without its name.
    std::string name = account.name;
    out.insert_or_assign(std::move(name), std::move(account));
  }
}

}  // namespace

Profiles LoadProfiles(const json::value& config) {
  Profiles p;
  LoadAccounts(config, "/email_accounts", p.email_accounts);
  LoadAccounts(config, "/http_endpoints", p.http_endpoints);
  return p;
}

}  // namespace feature
