#pragma once
// JSON writer of strg::Parser: "version" "7", "name", "description", "message_example",
// "context", "sections" [{"type","params"}] and, only when the id is not -1, "id" last. The
// change stamp is never written. The storage index keeps the compact text of this object.
// The reader starts from the default parser and takes "id" when it is a JSON integer in the
// signed 64-bit range, the texts when they are strings, "context" when it is an object and
// "sections" when it is an array (an element that is not an object reads as a default section);
// it never fails and never sets the change stamp.

#include <boost/json/fwd.hpp>

#include "storage/parser.h"

namespace strg {

Parser tag_invoke(boost::json::value_to_tag<Parser>, const boost::json::value& jv);
Parser::Section tag_invoke(boost::json::value_to_tag<Parser::Section>,
                           const boost::json::value& jv);

void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Parser& p);
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const Parser::Section& s);

}  // namespace strg
