#pragma once
// ConnProps as JSON: the form in which the console keeps the last confirmed connection as its
// preference "last-remote-conn". The password is written only when it is not empty, and then
// only sealed for the current user on this machine (user.key in the per-user folder) as
// lower-case hexadecimal text; a stored password that does not open reads back empty.

#include <boost/json/fwd.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <string>
#include <string_view>

#include "Manager/RemoteConnection/conn_props.h"

// Keys in the order "server", "port", "secure", "username", "allow_self_signed", then
// "password" when the password is not empty and sealing it succeeded.
void tag_invoke(const boost::json::value_from_tag&, boost::json::value& jv, const ConnProps& props);
// Starts from a default ConnProps and takes a key only with its type ("port" only as an
// integer in 1..65535, "password" only as a non-empty text that opens); anything else, and a
// value that is not an object, keeps the default.
ConnProps tag_invoke(const boost::json::value_to_tag<ConnProps>&, const boost::json::value& jv);

// The password sealed for the current user, as lower-case hex; "" when sealing fails.
std::string ProtectConnPassword(std::string_view password);
// The password of a ProtectConnPassword text; "" for bad hex, another user's key, a damaged
// blob or a missing key file.
std::string UnprotectConnPassword(std::string_view hex);
