#pragma once
// Reader of FmtPart: an object gives "filter" and "format" when they are texts; a missing key
// or another JSON type leaves that field empty; anything but an object gives an empty part.
// A list of parts is read from an array, one part per element (so every element counts).
// The writer gives {"filter", "format"}, in this order.

#include <vector>

#include <boost/json/fwd.hpp>

#include "features/multipart_formatter.h"

FmtPart tag_invoke(boost::json::value_to_tag<FmtPart>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const FmtPart& part);

namespace feature {

// The parts of an array in order; anything but an array gives none.
std::vector<FmtPart> ReadFmtParts(const boost::json::value& jv);

}  // namespace feature
