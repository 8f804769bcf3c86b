#include "web_ui/server_config.h"

#include <cmath>
#include <limits>
#include <optional>

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>

#include "core/core_common.h"
#include "core/read_notes.h"

namespace ui {

namespace json = boost::json;

namespace {

std::optional<std::int64_t> Integral(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    if (v->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v->get_uint64());
  }
  if (v->is_double()) {
    const double d = v->get_double();
    // 2^63 itself is out of range; every double below it converts exactly when integral.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 ||
        d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

std::string TextOrEmpty(const json::value* v) {
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Lists `key` among the keys read and notes it when it is there and `taken` is false.
void Check(const json::object& o, std::string_view key, core::KeyKind kind, bool taken,
           std::optional<std::int64_t> low = {}, std::optional<std::int64_t> high = {}) {
  core::AskKey(key, kind, low, high);
  if (const json::value* v = o.if_contains(key); v != nullptr && !taken)
    core::NoteWrongKey(key, kind, *v, low, high);
}

bool Is(const json::object& o, std::string_view key, json::kind kind) {
  const json::value* v = o.if_contains(key);
  return v == nullptr || v->kind() == kind;
}

// Whether `key` is missing or holds a whole number from `low` to `high`.
bool IntegerIn(const json::object& o, std::string_view key, std::int64_t low, std::int64_t high) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return true;
  if (!v->is_int64() && !v->is_uint64()) return false;
  const auto n = Integral(v);
  return n && *n >= low && *n <= high;
}

}  // namespace

TlsConfig tag_invoke(json::value_to_tag<TlsConfig>, const json::value& jv) {
  TlsConfig c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  if (auto version = Integral(o->if_contains("version"))) {
    if (*version == 13) c.version = 13;
  }
  c.certificate = TextOrEmpty(o->if_contains("certificate"));
  c.private_key_pwd = TextOrEmpty(o->if_contains("private_key_pwd"));
  c.timeout = Integral(o->if_contains("timeout")).value_or(0);
  if (core::Noting()) {
    Check(*o, "version", core::KeyKind::kInteger, IntegerIn(*o, "version", 12, 13), 12, 13);
    Check(*o, "certificate", core::KeyKind::kText, Is(*o, "certificate", json::kind::string));
    Check(*o, "private_key_pwd", core::KeyKind::kText,
          Is(*o, "private_key_pwd", json::kind::string));
    // Below 1 means the default: any whole number is taken.
    Check(*o, "timeout", core::KeyKind::kInteger,
          IntegerIn(*o, "timeout", std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max()));
  }
  return c;
}

ServerConfig tag_invoke(json::value_to_tag<ServerConfig>, const json::value& jv) {
  ServerConfig c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  if (const json::value* v = o->if_contains("active"); v && v->is_bool()) c.active = v->get_bool();
  // The writer's own output holds the port as an unsigned integer until it is written as text.
  if (const json::value* v = o->if_contains("port"); v && v->is_int64())
    c.port = static_cast<std::uint16_t>(static_cast<std::uint64_t>(v->get_int64()) & 0xFFFFu);
  else if (v && v->is_uint64())
    c.port = static_cast<std::uint16_t>(v->get_uint64() & 0xFFFFu);
  if (const json::value* v = o->if_contains("https"); v && v->is_bool()) c.https = v->get_bool();
  if (const json::value* v = o->if_contains("local_ip"); v && v->is_string())
    c.local_ip = v->get_string();
  if (auto n = Integral(o->if_contains("thread_number")); n && *n >= 1 && *n <= 10)
    c.thread_number = static_cast<std::uint8_t>(*n);
  if (auto t = Integral(o->if_contains("timeout")); t && *t >= 100 && *t <= 30000) c.timeout = *t;
  c.agent_name = TextOrEmpty(o->if_contains("agent_name"));
  if (const json::value* v = o->if_contains("tls_config"); v && v->is_object()) {
    core::ReadPlace place("tls_config");
    c.tls_config = json::value_to<TlsConfig>(*v);
  }
  if (core::Noting()) {
    // A write through the API must hold exactly what these keys take: the port as a number
    // (a text or 5.0 would move the API to its default port; 0 is any free port), the address
    // as a text.
    Check(*o, "active", core::KeyKind::kBool, Is(*o, "active", json::kind::bool_));
    // Port 0 would move the API to a port the kernel picks, which no client knows.
    Check(*o, "port", core::KeyKind::kInteger, IntegerIn(*o, "port", 1, 65535), 1, 65535);
    Check(*o, "https", core::KeyKind::kBool, Is(*o, "https", json::kind::bool_));
    Check(*o, "local_ip", core::KeyKind::kText, Is(*o, "local_ip", json::kind::string));
    // The listener binds to an address literal (empty: every address); a host name such as
    // "localhost" is none, and the API would not start.
    if (const json::value* v = o->if_contains("local_ip");
        v != nullptr && v->is_string() && !v->get_string().empty()) {
      boost::system::error_code ec;
      (void)boost::asio::ip::make_address(std::string_view(v->get_string()), ec);
      if (ec)
        core::NoteKey("local_ip",
                      "an IP address such as 127.0.0.1 or ::1 (or an empty text for every "
                      "address) is required; a host name is none.");
    }
    Check(*o, "thread_number", core::KeyKind::kInteger, IntegerIn(*o, "thread_number", 1, 10), 1,
          10);
    Check(*o, "timeout", core::KeyKind::kInteger, IntegerIn(*o, "timeout", 100, 30000), 100,
          30000);
    Check(*o, "agent_name", core::KeyKind::kText, Is(*o, "agent_name", json::kind::string));
    // With "https" the listener loads its certificate when it starts: one that is not there
    // would leave the API down.
    if (c.active && c.https) {
      core::ReadPlace place("tls_config");
      if (auto problem = core::CertificateNameProblem(c.tls_config.certificate))
        core::NoteKey("certificate", "for \"https\", " + *problem);
    }
    Check(*o, "tls_config", core::KeyKind::kObject, Is(*o, "tls_config", json::kind::object));
  }
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const TlsConfig& c) {
  json::object o(jv.storage());
  o.emplace("version", c.version);
  o.emplace("certificate", c.certificate);
  o.emplace("private_key_pwd", c.private_key_pwd);
  o.emplace("timeout", c.timeout);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const ServerConfig& c) {
  json::object o(jv.storage());
  o.emplace("active", c.active);
  o.emplace("port", c.port);
  o.emplace("https", c.https);
  o.emplace("local_ip", c.local_ip);
  o.emplace("thread_number", c.thread_number);
  o.emplace("timeout", c.timeout);
  o.emplace("agent_name", c.agent_name);
  o.emplace("tls_config", json::value_from(c.tls_config, jv.storage()));
  jv = std::move(o);
}

}  // namespace ui
