#pragma once
// JSON writers of the storage counters; the server only writes them, as arrays of objects.
//   strg::HourSize            {"hour", "size"}
//   strg::OriginatorCounters  {"originator", "counters": [8 counts, severity 0 to 7]}
//   strg::HourCounters        {"hour", "originators": [OriginatorCounters...]}
//   strg::HourRangeCounters   {"from", "until", "originators": [OriginatorCounters...]}

#include <boost/json/fwd.hpp>

#include "storage/storage_stats.h"

namespace strg {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const HourSize& s);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const OriginatorCounters& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const HourCounters& c);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv,
                const HourRangeCounters& c);

}  // namespace strg
