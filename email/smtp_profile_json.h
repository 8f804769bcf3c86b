#pragma once
// Reader of SmtpProfile. Never fails: each key is taken only with its JSON type, else its
// default stays; "timeout" and "port" only as integer literals (25.0 is not), "port" keeping
// the low 16 bits.

#include <boost/json/fwd.hpp>

#include "email/smtp_profile.h"

SmtpProfile tag_invoke(boost::json::value_to_tag<SmtpProfile>, const boost::json::value& jv);
// "name", "server", "login", "password", "from", "port", "starttls", "secure", "timeout",
// "verify_peer", in this order; the password as held.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const SmtpProfile& p);
