/*
 * Turns a ConnProps into a JSON object and back through Boost.JSON's tag_invoke hooks. On the way
 * out the password is sealed for the current user and written as hexadecimal text, and on the way
 * in that text is decoded and opened again. A password that cannot be sealed or opened is dropped
 * without an error, so the other settings still come through.
 */
#include "Manager/RemoteConnection/conn_props_json.h"

#include <boost/json.hpp>

#include "core/secrets.h"
#include "platform/protect.h"

namespace json = boost::json;

namespace {

// Authenticated with every remembered password, in both directions: a blob sealed for another
// purpose under the same user key does not open as a password.
constexpr std::string_view kConnPasswordEntropy{
    "\x6b\x1f\xd2\x48\x93\x0c\x5e\xa7\x21\xc4\x7d\x39\xe0\x56\xb8\x0f", 16};

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Reading the bytes as unsigned keeps both indexes within 0..15: 0xA7 gives "a", then "7". A
  // negative char would index before the table.
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

}  // namespace

std::string ProtectConnPassword(std::string_view password) {
  auto blob =
      platform::ProtectData(platform::ProtectScope::CurrentUser, password, kConnPasswordEntropy);
  if (!blob) return {};
  return ToHex(*blob);
}

std::string UnprotectConnPassword(std::string_view hex) {
  const std::string blob = core::Secrets::DecodeName(hex);
  if (blob.empty()) return {};
  auto plain =
      platform::UnprotectData(platform::ProtectScope::CurrentUser, blob, kConnPasswordEntropy);
  if (!plain) return {};
  std::string password = *plain;
  // The opened buffer is wiped once its text is copied, so the returned string is the copy the
  // caller has to look after.
  platform::WipeBytes(*plain);
  return password;
}

void tag_invoke(const json::value_from_tag&, json::value& jv, const ConnProps& props) {
  json::object obj;
  obj["server"] = props.server;
  obj["port"] = props.port;
  obj["secure"] = props.secure;
  obj["username"] = props.username;
  obj["allow_self_signed"] = props.allow_self_signed;
  if (!props.password.empty()) {
    std::string sealed = ProtectConnPassword(props.password);
    if (!sealed.empty()) obj["password"] = std::move(sealed);
  }
  jv = std::move(obj);
}

ConnProps tag_invoke(const json::value_to_tag<ConnProps>&, const json::value& jv) {
  ConnProps props;
  const json::object* obj = jv.if_object();
  if (obj == nullptr) return props;
  if (const json::value* v = obj->if_contains("server"); v && v->is_string())
    props.server = std::string(v->get_string());
  if (const json::value* v = obj->if_contains("port"); v && v->is_int64()) {
    const std::int64_t port = v->get_int64();
    // The range is checked on the 64-bit value, before narrowing: 65541 cast to 16 bits would pass
    // for port 5.
    if (port >= 1 && port <= 65535) props.port = static_cast<std::uint16_t>(port);
  }
  if (const json::value* v = obj->if_contains("secure"); v && v->is_bool())
    props.secure = v->get_bool();
  if (const json::value* v = obj->if_contains("username"); v && v->is_string())
    props.username = std::string(v->get_string());
  if (const json::value* v = obj->if_contains("allow_self_signed"); v && v->is_bool())
    props.allow_self_signed = v->get_bool();
  if (const json::value* v = obj->if_contains("password");
      v && v->is_string() && !v->get_string().empty())
    props.password = UnprotectConnPassword(v->get_string());
  return props;
}
