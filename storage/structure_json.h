#pragma once
// JSON readers of the storage counters, for the console's copies of the
// server's replies (storage_stats_json.h holds the writers). They never fail on
// well-formed JSON: a value that is not an object, a missing key or a key of
// another kind gives that field's default.
//   "hour", "from", "until"  an integer without fraction that fits int64; its
//   low 32 bits   (0) "size"                   any number whose value is
//   exactly a uint64 (2048.0 too)         (0) "originator"             any
//   number whose value is exactly an int64                     (-1) "counters"
//   exactly eight numbers, each exactly a uint64           (all eight 0)
//   "originators"            an array; each element read as OriginatorCounters
//   (empty)

#include <boost/json/fwd.hpp>

#include "storage/storage_stats.h"

namespace strg {

HourSize tag_invoke(boost::json::value_to_tag<HourSize>, const boost::json::value& jv);
OriginatorCounters tag_invoke(boost::json::value_to_tag<OriginatorCounters>,
                              const boost::json::value& jv);
HourCounters tag_invoke(boost::json::value_to_tag<HourCounters>, const boost::json::value& jv);
HourRangeCounters tag_invoke(boost::json::value_to_tag<HourRangeCounters>,
                             const boost::json::value& jv);

}  // namespace strg
