#pragma once
// How every API handler reads its query parameters. A parameter is the first item, in query
// order, whose percent-decoded key equals the name exactly (a "+" in a key stays a "+"); an item
// without "=" exists but has no value, which the readers below treat as missing. Values are
// percent-decoded with "+" read as a space. A missing or unusable required parameter is the
// generic error 22 (invalid argument). Any thread; the view must outlive the call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>
#include <boost/url/params_view.hpp>

#include "web_ui/server.h"

namespace core {

// The decoded value; nullopt when the key is absent or its first item has no "=".
std::optional<std::string> QueryText(const boost::urls::params_view& query,
                                     std::string_view name);
// As QueryText, but missing is error 22.
boost::system::result<std::string> RequireQueryText(const boost::urls::params_view& query,
                                                    std::string_view name);
// A base-10 signed 64-bit number by the rules of strtoll: leading white space and a sign
// allowed, text after the digits ignored, no digits read as 0, overflow clamped to the limit.
// Missing is error 22; range checks are the caller's.
boost::system::result<std::int64_t> QueryNumber(const boost::urls::params_view& query,
                                                std::string_view name);
// "port": strtoul rules, the whole value consumed, 1..65535; anything else is error 22.
boost::system::result<std::uint16_t> QueryPort(const boost::urls::params_view& query);
// "addr": 1 to 45 characters of "0123456789.:abcdefABCDEF"; else error 22.
boost::system::result<std::string> QueryAddr(const boost::urls::params_view& query);
// The same readers for a handler: a missing or unusable parameter also sets the request's
// refusal (400) with a message that names the parameter.
using ApiContext = ui::Server::Context;
boost::system::result<std::string> RequireQueryText(const ApiContext& context,
                                                    std::string_view name);
boost::system::result<std::int64_t> QueryNumber(const ApiContext& context, std::string_view name);
boost::system::result<std::uint16_t> QueryPort(const ApiContext& context);
boost::system::result<std::string> QueryAddr(const ApiContext& context);
// The refusal of a parameter that is present but unusable for the handler (an id of 0, a name
// that is empty): 400 naming it and saying what it must be. Returns the error 22.
boost::system::error_code BadParameter(const ApiContext& context, std::string_view name,
                                       std::string_view wanted);
// The refusal of a body member that is missing or unusable: 400 naming it and saying what it
// must be. Returns the error 22.
boost::system::error_code BadField(const ApiContext& context, std::string_view name,
                                   std::string_view wanted);

// The "count" flag: set whenever an item with that key exists, with or without a value.
bool QueryCountFlag(const boost::urls::params_view& query);
// The "description" flag: set when its item has "=", even with an empty value.
bool QueryDescriptionFlag(const boost::urls::params_view& query);

}  // namespace core
