#pragma once
// The previous version's forwarders ("/forwarders/files", "/db", "/email", "/syslog") carried over
// into current feature documents. Each converter fills a feature document (already holding its
// kind's default record) from one previous forwarder object: the common frame ("name", "active",
// "filter", "context") and then the kind's own settings. Like every previous-version rule they
// never fail: what is missing or of another kind keeps the feature's default.
// The migration run and the feature editors' import both call them.

#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

namespace core::v6 {

void ConvertFileForwarderConfig(boost::json::value& feature, const boost::json::value& previous);
void ConvertDbForwarderConfig(boost::json::value& feature, const boost::json::value& previous);
void ConvertEmailAlertsConfig(boost::json::value& feature, const boost::json::value& previous);
// The protocol "/syslog_sender/protocol" is read in any letter case ("udp", "Tls"); a missing
// one keeps UDP. A protocol that names none of this version is left out as well, so callers ask
// SyslogForwarderRefusal first and do not carry such a forwarder over.
void ConvertSyslogForwarderConfig(boost::json::value& feature, const boost::json::value& previous);

// Why a previous syslog forwarder cannot be carried over, or nothing: a protocol that is not
// "udp", "tcp" or "tls" in some letter case, or not a text ("/syslog_sender/protocol: \"sctp\"
// is not UDP, TCP or TLS").
std::optional<std::string> SyslogForwarderRefusal(const boost::json::value& previous);

}  // namespace core::v6
