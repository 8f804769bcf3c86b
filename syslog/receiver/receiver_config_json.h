#pragma once
// Readers and writers of the `/network` records. The readers never fail: a key that is
// missing, of the wrong JSON type or out of range keeps the field as it was. A number is
// accepted when it is an integer, or a floating-point number with an integral value, within the
// field's range.

#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

#include "syslog/receiver/receiver_config.h"

namespace syslog {

void LoadConfigIntfConfig(const boost::json::object& o, IntfConfig& cfg);
void LoadConfigStreamIntfConfig(const boost::json::object& o, StreamIntfConfig& cfg);
void SaveConfigIntfConfig(boost::json::object& o, const IntfConfig& cfg);
void SaveConfigStreamIntfConfig(boost::json::object& o, const StreamIntfConfig& cfg);

TlsOptions tag_invoke(boost::json::value_to_tag<TlsOptions>, const boost::json::value& jv);
UdpIntfConfig tag_invoke(boost::json::value_to_tag<UdpIntfConfig>, const boost::json::value& jv);
TcpIntfConfig tag_invoke(boost::json::value_to_tag<TcpIntfConfig>, const boost::json::value& jv);
TlsIntfConfig tag_invoke(boost::json::value_to_tag<TlsIntfConfig>, const boost::json::value& jv);
// Each object element whose string "type" is exactly "udp", "tcp" or "tls" goes to that list, in
// array order; other elements are skipped. Not an array: the empty configuration.
SyslogReceiverConfig tag_invoke(boost::json::value_to_tag<SyslogReceiverConfig>,
                                const boost::json::value& jv);
// The same reader; with `notes`, each entry it skips and each key it does not take (wrong type,
// out of range, unknown key) adds one line naming it by JSON pointer ("/network/1/port: ...").
SyslogReceiverConfig ReadSyslogReceiverConfig(const boost::json::value& jv,
                                              std::vector<std::string>* notes);

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const TlsOptions& cfg);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const UdpIntfConfig& cfg);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const TcpIntfConfig& cfg);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const TlsIntfConfig& cfg);
// An array: the UDP entries, then the TCP ones, then the TLS ones.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const SyslogReceiverConfig& cfg);

}  // namespace syslog
