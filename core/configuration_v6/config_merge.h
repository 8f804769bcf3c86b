#pragma once
// Merges of a previous-version configuration document into the current collector and server
// configurations. Both change the current value in place, keep every member their pairs do not
// name, and report nothing (see conversion.h).

#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

namespace core::v6 {

// Collector settings of "/core", "/queue" and "/preprocessor", and the listeners of
// "/network/interfaces", which replace the current "network" list. Only the types "udp", "tcp"
// and "tls" (lower case) are carried over; a listener of any other type is dropped.
void MergeCollectorConfig(boost::json::value& current, const boost::json::value& previous);

// Archive settings into "/storage/supervisor/archive" and the SMTP profiles, which replace the
// current "/email_accounts".
void MergeServerConfig(boost::json::value& current, const boost::json::value& previous);

// Pointers of the values in `previous` that the merges have no place for, so that the caller can
// name each one: the listeners' "/tls/fingerprints_file" (trusted client fingerprints live in the
// receiver's allow-list files) and "/storage/time_of_day" (the archive runs by period and minute).
std::vector<std::string> ValuesNotCarriedOver(const boost::json::value& previous);

}  // namespace core::v6
