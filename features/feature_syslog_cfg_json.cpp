/*
 * Maps the syslog forwarding settings to JSON and back at three nested levels: the whole feature
 * document, its exporter section and the TLS settings inside that. The document reader reaches the
 * exporter reader through value_to, and the exporter writer reaches the TLS writer through
 * value_from. For the format type and the protocol, noting a bad value and choosing the value to
 * store are separate steps with their own conditions, so a change to one may need a change to the
 * other. An absent section and an empty object give different results, because some fields are
 * reset once an object is found.
 */
#include "features/feature_syslog_cfg_json.h"

#include <boost/json.hpp>

#include "core/json_read.h"
#include "features/feature_cfg_json.h"
#include "features/feature_document_json.h"
#include "features/feature_forwarder_cfg_json.h"
#include "features/multipart_formatter_json.h"

namespace feature {

namespace json = boost::json;

TlsClientCfg tag_invoke(json::value_to_tag<TlsClientCfg>, const json::value& jv) {
  using namespace core::json_read;
  TlsClientCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  c.timeout = 0;  // inside an object a missing time-out is 0, which acts as the default
  ReadIntegerIn(*o, "version", c.version, 10, 13);
  ReadBool(*o, "default_workarounds", c.default_workarounds);
  ReadBool(*o, "verify_peer", c.verify_peer);
  ReadString(*o, "ca_certificate", c.ca_certificate);
  ReadString(*o, "certificate", c.certificate);
  ReadString(*o, "private_key_pwd", c.private_key_pwd);
  ReadInteger(*o, "timeout", c.timeout);
  return c;
}

SyslogExporterCfg tag_invoke(json::value_to_tag<SyslogExporterCfg>, const json::value& jv) {
  using namespace core::json_read;
  SyslogExporterCfg c;
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  // Reset only after the object check: an object without this key selects the configured
  // formatters (0), while a value that is not an object has already returned with the record's
  // default of 3, priority and raw text.
  c.format_type = 0;
  core::AskKey("format_type", core::KeyKind::kInteger, 0, 3);
  if (const json::value* v = o->if_contains("format_type")) {
    if (auto n = IntegerOf(*v); !n || *n < 0 || *n > 3)
      core::NoteWrongKey("format_type", core::KeyKind::kInteger, *v, 0, 3);
  }
  // The conversion must be exact: 2.0 gives 2, while 7 and -1 convert but lie outside the range
  // and give 3. Neither 2.5 nor an integer above 2^63-1 converts, so the 0 set above stays.
  if (const json::value* v = o->if_contains("format_type"); v != nullptr && v->is_number()) {
    if (auto n = json::try_value_to<std::int64_t>(*v))
      c.format_type = *n >= 0 && *n <= 3 ? static_cast<std::int32_t>(*n) : 3;
  }
  if (const json::array* list = core::json_read::ArrayOf(*o, "formatters")) {
    core::ReadPlace place("formatters");
    c.formatters = ReadFmtParts(*list);
  }
  core::AskKey("protocol", core::KeyKind::kText);
  if (const json::value* v = o->if_contains("protocol");
      v != nullptr && (!v->is_string() || (v->get_string() != "UDP" && v->get_string() != "TCP" &&
                                           v->get_string() != "TLS")))
    core::NoteKey("protocol", "\"UDP\", \"TCP\" or \"TLS\" is required.");
  // The comparison is case-sensitive and UDP has no branch of its own: "UDP", "tcp" or any other
  // text keeps the record's default, Udp.
  if (const json::value* v = o->if_contains("protocol"); v != nullptr && v->is_string()) {
    if (v->get_string() == "TLS")
      c.protocol = SyslogProtocol::Tls;
    else if (v->get_string() == "TCP")
      c.protocol = SyslogProtocol::Tcp;
  }
  ReadIntegerIn(*o, "port", c.port, 1, 65535);
  ReadString(*o, "server", c.server);
  ReadString(*o, "local_ip", c.local_ip);
  ReadBool(*o, "octet_count", c.octet_count);
  ReadString(*o, "separator", c.separator);
  ReadRecord(*o, "tls", c.tls);
  return c;
}

SyslogCfg tag_invoke(json::value_to_tag<SyslogCfg>, const json::value& jv) {
  SyslogCfg c;
  // The common reader gets the whole document, since its keys sit at the top level beside "fwd"
  // and "exp".
  c.cfg = json::value_to<Cfg>(jv);
  const json::object* o = jv.if_object();
  if (o == nullptr) return c;
  if (const json::value* v = o->if_contains("fwd"); v != nullptr && v->is_object())
    c.fwd = json::value_to<ForwarderCfg>(*v);
  // The object check affects the result: "exp": {} runs the reader and gives format_type 0, while
  // a null or missing "exp" keeps the record's 3.
  if (const json::value* v = o->if_contains("exp"); v != nullptr && v->is_object())
    c.exp = json::value_to<SyslogExporterCfg>(*v);
  return c;
}

void tag_invoke(json::value_from_tag, json::value& jv, const TlsClientCfg& c) {
  json::object o(jv.storage());
  o.emplace("version", c.version);
  o.emplace("default_workarounds", c.default_workarounds);
  o.emplace("verify_peer", c.verify_peer);
  o.emplace("ca_certificate", c.ca_certificate);
  o.emplace("certificate", c.certificate);
  o.emplace("private_key_pwd", c.private_key_pwd);
  o.emplace("timeout", c.timeout);
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const SyslogExporterCfg& c) {
  json::object o(jv.storage());
  o.emplace("format_type", c.format_type);
  o.emplace("formatters", json::value_from(c.formatters, jv.storage()));
  // UDP is also the fallback for an enum value that is neither Tls nor Tcp, so the text written is
  // one that the reader recognises.
  o.emplace("protocol", c.protocol == SyslogProtocol::Tls   ? "TLS"
                        : c.protocol == SyslogProtocol::Tcp ? "TCP"
                                                            : "UDP");
  o.emplace("port", c.port);
  o.emplace("server", c.server);
  o.emplace("local_ip", c.local_ip);
  o.emplace("octet_count", c.octet_count);
  o.emplace("separator", c.separator);
  // The nested value uses the same storage as the enclosing object, so it can be moved in without
  // a deep copy.
  o.emplace("tls", json::value_from(c.tls, jv.storage()));
  jv = std::move(o);
}

void tag_invoke(json::value_from_tag, json::value& jv, const SyslogCfg& c) {
  WriteFeatureDocument(jv, c.cfg, c.fwd, c.exp);
}

}  // namespace feature
