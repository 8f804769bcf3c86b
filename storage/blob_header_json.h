#pragma once
// JSON reader and writer of strg::BlobHeader; keys in this order: "name", "description",
// "count".
// Reader: never fails. Anything but an object gives the defaults (count 0); the texts are taken
// only as strings, "count" only as a JSON integer in the signed 64-bit range.

#include <boost/json/fwd.hpp>

#include "storage/blob_header.h"

namespace strg {

BlobHeader tag_invoke(boost::json::value_to_tag<BlobHeader>, const boost::json::value& jv);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const BlobHeader& b);

}  // namespace strg
