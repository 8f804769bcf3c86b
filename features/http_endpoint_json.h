#pragma once
// Reader of HttpEndpoint. Never fails: texts only as strings; "authentication" from any JSON
// number with an integral value in the signed 64-bit range (1.0 is 1), keeping the low 32 bits;
// anything else gives 0.

#include <boost/json/fwd.hpp>

#include "features/http_endpoint.h"

HttpEndpoint tag_invoke(boost::json::value_to_tag<HttpEndpoint>, const boost::json::value& jv);
// "name", "server", "content_type", "request_type", "user_agent", "headers", "authentication",
// "username", "password", in this order; the password as held.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const HttpEndpoint& e);
