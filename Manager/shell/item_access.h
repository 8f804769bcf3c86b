#pragma once
// What the parser, originator and group implementations share: the local write rule and the
// decoding of the management API's replies. Not for other users.
//
// Reply rules: a list reply that is empty, or not of the JSON kind the operation expects, is
// the "SQLite Error" 12 (not found), as the server answers for a missing item; text that does
// not parse is the JSON parser's error; a required member that is missing or of another kind
// is the JSON library's error. Numbers such as "id" and "ch" are taken only when they convert
// exactly to a signed 64-bit integer (2.0 does, 2.5, "2" and 2^63 do not).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {
class Session;
}

namespace console::detail {

// Empty when a local write may go to the open index; else 22 (no index open) or 30 (an index
// that takes no writes: a storage folder opened for viewing or the previous version's index).
boost::system::error_code LocalWriteError(Session& session);

// The SQLite error 12 that stands for an empty reply or one of the wrong JSON kind.
boost::system::error_code WrongReplyKind();

// ParseBody (the parsed body of any reply; an empty body is a syntax error) is in
// shell_detail.h.
// The parsed body of a reply that must be an object (`want_array` false) or an array.
boost::system::result<boost::json::value> ParseListBody(std::string_view text, bool want_array);

// A JSON value converted exactly to a signed 64-bit integer.
boost::system::result<std::int64_t> ExactInt64(const boost::json::value& v);
// The member `key` of `v`, which must be an object holding it.
boost::system::result<const boost::json::value*> RequiredMember(const boost::json::value& v,
                                                                std::string_view key);
// The exact integer of the member `key` ("id" of {"id": n}, "ch" of a list reply).
boost::system::result<std::int64_t> Int64Member(const boost::json::value& v,
                                                std::string_view key);
// The text of the member `key`.
boost::system::result<std::string> StringMember(const boost::json::value& v,
                                                std::string_view key);

}  // namespace console::detail
