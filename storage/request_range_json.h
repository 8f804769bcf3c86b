#pragma once
// JSON reader and writer of strg::RequestRange, and the "%FT%T" text of a local time that both
// use (also used by other request records).
// Reader: never fails. It starts from the struct's defaults; anything but an object gives them.
// Integers are taken as JSON integers (signed or unsigned) and stored as their low 32 bits;
// "type" only when 1 to 100, "last_type" only when 1 to 3; "from" and "until" only as texts
// that parse as "YYYY-MM-DDTHH:MM:SS".
// Writer: "type", "last_num", "last_type", then "from" only when the start is set and "until"
// only when the end is set, each as "YYYY-MM-DDTHH:MM:SS".

#include <boost/json/fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "storage/request_range.h"

namespace strg {

RequestRange tag_invoke(boost::json::value_to_tag<RequestRange>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const RequestRange& r);

// "YYYY-MM-DDTHH:MM:SS" of a local time; a time before year 1 or after year 9999 gives the
// first or last second of that span, so the text always has four year digits and reads back.
std::string FormatLocalTime(RequestRange::TimePoint tp);
// Parses "%FT%T" (four-digit year, a "T" between date and time); nullopt when it does not.
std::optional<RequestRange::TimePoint> ParseLocalTime(std::string_view text);

}  // namespace strg
