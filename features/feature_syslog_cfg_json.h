#pragma once
// Readers and writers of the syslog forwarding settings. The readers never fail:
// - "exp": "format_type" a number that converts exactly to a signed 64-bit integer, 0 to 3 taken
//   and any other integer giving 3, missing or not such a number giving 0 (not the record's
//   default); "formatters" an array; "protocol" exactly "TLS" or "TCP", anything else UDP;
//   "port" an integer 1 to 65535; "server", "local_ip", "separator" texts; "octet_count" a
//   boolean; "tls" an object.
// - "tls": "version" an integer 10 to 13, else 12; "default_workarounds" and "verify_peer"
//   booleans; "ca_certificate", "certificate", "private_key_pwd" texts; "timeout" any integer,
//   0 when missing or not an integer. A value that is not an object gives the record's defaults.
// - the whole document: the common part by the feature::Cfg reader, then "fwd" and "exp", each
//   read only when it is an object and otherwise left at its defaults.
// The writers write every field in the order above, "protocol" as "TLS", "TCP" or "UDP" and the
// key password exactly as held (secret references are not resolved).

#include <boost/json/fwd.hpp>

#include "features/feature_syslog_cfg.h"

namespace feature {

TlsClientCfg tag_invoke(boost::json::value_to_tag<TlsClientCfg>, const boost::json::value& jv);
SyslogExporterCfg tag_invoke(boost::json::value_to_tag<SyslogExporterCfg>,
                             const boost::json::value& jv);

SyslogCfg tag_invoke(boost::json::value_to_tag<SyslogCfg>, const boost::json::value& jv);

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const TlsClientCfg& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const SyslogExporterCfg& c);
// The whole document: the common part's keys, "fwd", "exp".
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const SyslogCfg& c);

}  // namespace feature
