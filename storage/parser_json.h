#pragma once
// JSON writer of strg::Parser: "version" "7", "name", "description", "message_example",
// "context", "sections" [{"type","params"}] and, only when the id is not -1, "id" last. The
// change stamp is never written. The storage index keeps the compact text of this object.

#include <boost/json/fwd.hpp>

#include "storage/parser.h"

namespace strg {

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Parser& p);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Parser::Section& s);

}  // namespace strg
