#pragma once
// The previous version's forwarders ("/forwarders/files", "/db", "/email", "/syslog") carried over
// into current feature documents. Each converter fills a feature document (already holding its
// kind's default record) from one previous forwarder object: the common frame ("name", "active",
// "filter", "context") and then the kind's own settings. Like every previous-version rule they
// never fail: what is missing or of another kind keeps the feature's default.
// The migration run and the feature editors' import both call them.

#include <boost/json/fwd.hpp>

namespace core::v6 {

void ConvertFileForwarderConfig(boost::json::value& feature, const boost::json::value& previous);
void ConvertDbForwarderConfig(boost::json::value& feature, const boost::json::value& previous);
void ConvertEmailAlertsConfig(boost::json::value& feature, const boost::json::value& previous);
void ConvertSyslogForwarderConfig(boost::json::value& feature, const boost::json::value& previous);

}  // namespace core::v6
