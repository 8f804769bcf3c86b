#pragma once
// JSON reader and writer of report::Request.
// Reader: never fails. It starts from a default request; anything but an object gives it.
// Integers are taken only as JSON signed 64-bit integers (no fraction, no exponent, not above
// the signed range) and stored as their low 32 bits; "filter" and "range" only as objects,
// through their own readers; "template" only as text; "at" only as a "%FT%T" text that parses.
// Writer: "type", "repeat_unit", "repeat_num", "day_of_week", "day_of_month", "filter",
// "range", "template", "at", in this order, every key always present.
// Writer of report::Record, a row of the report history: "timestamp" (milliseconds), "status",
// "request", "range_from", "range_until", "updated" (seconds; an open start is
// -9223372036854775808, an open end 9223372036854775807), "msg_count", "info".
// Reader of report::Record (a row as a server lists it): never fails. It starts from a default
// row; anything but an object gives it. Each key is taken only in its own JSON kind, else the
// field keeps its default: the numbers only as signed 64-bit integers (not as unsigned or
// floating-point values; "status" keeps its low 32 bits), "request" only as an object, through
// the request reader, "info" only as text.

#include <boost/json/fwd.hpp>

#include "report/report_request.h"

namespace report {

Request tag_invoke(boost::json::value_to_tag<Request>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Request& r);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Record& r);
Record tag_invoke(boost::json::value_to_tag<Record>, const boost::json::value& jv);

// The request as a JSON object; the same as json::value_from.
boost::json::object WriteRequest(const Request& r);

}  // namespace report
