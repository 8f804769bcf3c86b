#include "syslog/receiver/receiver_config_json.h"

#include <string_view>

#include <boost/json.hpp>

#include "core/json_read.h"

namespace syslog {
namespace {

namespace json = boost::json;
using core::json_read::ReadBool;
using core::json_read::ReadNumberIf;

// Only characters of IPv4 and IPv6 literals; whether it is a valid address is found out when
// the listener opens.
bool IsAddressText(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789.:abcdefABCDEF") == std::string_view::npos;
}

template <class T>
bool Any(T) { return true; }

void ReadSessionHistory(const json::object& o, std::uint16_t& out) {
  ReadNumberIf(o, "max_session_history", out, [](std::uint16_t v) { return v != 0; });
}

}  // namespace

void LoadConfigIntfConfig(const json::object& o, IntfConfig& cfg) {
  if (const json::value* v = o.if_contains("addr"); v && v->is_string() &&
                                                    IsAddressText(v->get_string()))
    cfg.addr = v->get_string();
  ReadNumberIf(o, "port", cfg.port, [](std::uint16_t v) { return v != 0; });
  ReadNumberIf(o, "max_msg_len", cfg.max_msg_len,
               [](std::uint16_t v) { return v >= 3 && v <= 65515; });
  ReadNumberIf(o, "socket_buffer_size", cfg.socket_buffer_size,
               [](std::uint32_t v) { return v < 268435456u; });
  ReadSessionHistory(o, cfg.max_session_history);
}

void LoadConfigStreamIntfConfig(const json::object& o, StreamIntfConfig& cfg) {
  ReadNumberIf(o, "disconnect_inactive_sec", cfg.disconnect_inactive_sec, Any<std::uint32_t>);
  ReadBool(o, "disconnect_oldest", cfg.disconnect_oldest);
  ReadNumberIf(o, "max_concurrent_sessions", cfg.max_concurrent_sessions,
               [](std::uint16_t v) { return v >= 1 && v <= 59999; });
  ReadSessionHistory(o, cfg.max_session_history);
  ReadBool(o, "detect_octet_count", cfg.detect_octet_count);
  ReadBool(o, "separate_by_cr_lf", cfg.separate_by_cr_lf);
}

void SaveConfigIntfConfig(json::object& o, const IntfConfig& cfg) {
  o["addr"] = cfg.addr;
  o["port"] = cfg.port;
  o["max_msg_len"] = cfg.max_msg_len;
  o["socket_buffer_size"] = cfg.socket_buffer_size;
  o["max_session_history"] = cfg.max_session_history;
}

void SaveConfigStreamIntfConfig(json::object& o, const StreamIntfConfig& cfg) {
  o["disconnect_inactive_sec"] = cfg.disconnect_inactive_sec;
  o["disconnect_oldest"] = cfg.disconnect_oldest;
  o["max_concurrent_sessions"] = cfg.max_concurrent_sessions;
  o["max_session_history"] = cfg.max_session_history;  // already there: keeps its place
  o["detect_octet_count"] = cfg.detect_octet_count;
  o["separate_by_cr_lf"] = cfg.separate_by_cr_lf;
}

TlsOptions tag_invoke(json::value_to_tag<TlsOptions>, const json::value& jv) {
  TlsOptions cfg;
  const json::object* o = jv.if_object();
  if (o == nullptr) return cfg;
  ReadNumberIf(*o, "min_protocol", cfg.min_protocol, [](std::int32_t v) { return v >= 0 && v <= 4; });
  ReadBool(*o, "default_workarounds", cfg.default_workarounds);
  core::json_read::ReadString(*o, "certificate", cfg.certificate);
  core::json_read::ReadString(*o, "private_key_pwd", cfg.private_key_pwd);
  ReadNumberIf(*o, "client_auth", cfg.client_auth, [](std::int32_t v) { return v >= 0 && v <= 2; });
  ReadBool(*o, "allow_self_signed", cfg.allow_self_signed);
  core::json_read::ReadString(*o, "ca_certificate", cfg.ca_certificate);
  ReadBool(*o, "match_client_ip_san", cfg.match_client_ip_san);
  ReadBool(*o, "match_client_name", cfg.match_client_name);
  ReadNumberIf(*o, "refresh_interval", cfg.refresh_interval, Any<std::int64_t>);
  ReadNumberIf(*o, "timeout", cfg.timeout, Any<std::int64_t>);
  return cfg;
}

UdpIntfConfig tag_invoke(json::value_to_tag<UdpIntfConfig>, const json::value& jv) {
  UdpIntfConfig cfg;
  if (const json::object* o = jv.if_object()) LoadConfigIntfConfig(*o, cfg);
  return cfg;
}

TcpIntfConfig tag_invoke(json::value_to_tag<TcpIntfConfig>, const json::value& jv) {
  TcpIntfConfig cfg;
  if (const json::object* o = jv.if_object()) {
    LoadConfigIntfConfig(*o, cfg);
    LoadConfigStreamIntfConfig(*o, cfg);
  }
  return cfg;
}

TlsIntfConfig tag_invoke(json::value_to_tag<TlsIntfConfig>, const json::value& jv) {
  TlsIntfConfig cfg;
  if (const json::object* o = jv.if_object()) {
    LoadConfigIntfConfig(*o, cfg);
    LoadConfigStreamIntfConfig(*o, cfg);
    if (const json::value* tls = o->if_contains("tls"); tls && tls->is_object())
      cfg.tls = json::value_to<TlsOptions>(*tls);
  }
  return cfg;
}

SyslogReceiverConfig tag_invoke(json::value_to_tag<SyslogReceiverConfig>, const json::value& jv) {
  SyslogReceiverConfig cfg;
  const json::array* entries = jv.if_array();
  if (entries == nullptr) return cfg;
  for (const json::value& entry : *entries) {
    const json::object* o = entry.if_object();
    const json::value* type = o ? o->if_contains("type") : nullptr;
    if (type == nullptr || !type->is_string()) continue;
    const json::string& t = type->get_string();
    if (t == "udp") cfg.udp.push_back(json::value_to<UdpIntfConfig>(entry));
    else if (t == "tcp") cfg.tcp.push_back(json::value_to<TcpIntfConfig>(entry));
    else if (t == "tls") cfg.tls.push_back(json::value_to<TlsIntfConfig>(entry));
  }
  return cfg;
}

void tag_invoke(json::value_from_tag, json::value& jv, const TlsOptions& cfg) {
  jv = json::object{{"min_protocol", cfg.min_protocol},
                    {"default_workarounds", cfg.default_workarounds},
                    {"certificate", cfg.certificate},
                    {"private_key_pwd", cfg.private_key_pwd},
                    {"client_auth", cfg.client_auth},
                    {"allow_self_signed", cfg.allow_self_signed},
                    {"ca_certificate", cfg.ca_certificate},
                    {"match_client_ip_san", cfg.match_client_ip_san},
                    {"match_client_name", cfg.match_client_name},
                    {"refresh_interval", cfg.refresh_interval},
                    {"timeout", cfg.timeout}};
}

void tag_invoke(json::value_from_tag, json::value& jv, const UdpIntfConfig& cfg) {
  json::object o;
  o["type"] = "udp";
  SaveConfigIntfConfig(o, cfg);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const TcpIntfConfig& cfg) {
  json::object o;
  o["type"] = "tcp";
  SaveConfigIntfConfig(o, cfg);
  SaveConfigStreamIntfConfig(o, cfg);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const TlsIntfConfig& cfg) {
  json::object o;
  o["type"] = "tls";
  o["tls"] = json::value_from(cfg.tls);
  SaveConfigIntfConfig(o, cfg);
  SaveConfigStreamIntfConfig(o, cfg);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const SyslogReceiverConfig& cfg) {
  json::array a;
  for (const auto& e : cfg.udp) a.push_back(json::value_from(e));
  for (const auto& e : cfg.tcp) a.push_back(json::value_from(e));
  for (const auto& e : cfg.tls) a.push_back(json::value_from(e));
  jv = std::move(a);
}

}  // namespace syslog
