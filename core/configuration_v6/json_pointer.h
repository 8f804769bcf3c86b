#pragma once
// JSON Pointers (RFC 6901: "/a/b", "~0" for "~", "~1" for "/") over Boost.JSON values.
// FindPointer reads through objects and arrays. WritePointer writes through objects only:
// missing objects on the way are created, a value already at the target is replaced (it keeps its
// place among its siblings), a new member is appended after the existing ones, and a path that
// runs through a value that is not an object writes nothing.

#include <string_view>

#include <boost/json/fwd.hpp>

namespace core::v6 {

// The value at `pointer`, or nullptr when it does not resolve or is malformed. "" is the root.
const boost::json::value* FindPointer(const boost::json::value& root, std::string_view pointer);
boost::json::value* FindPointer(boost::json::value& root, std::string_view pointer);

// Writes `v` at `pointer`; false when nothing was written. "" replaces the root.
bool WritePointer(boost::json::value& root, std::string_view pointer, boost::json::value v);

}  // namespace core::v6
