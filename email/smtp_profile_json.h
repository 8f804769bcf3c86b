#pragma once
// Reader of SmtpProfile. Never fails: each key is taken only with its JSON type, else its
// default stays; "timeout" and "port" only as integer literals (25.0 is not), "port" keeping
// the low 16 bits.

#include <boost/json/fwd.hpp>

#include "email/smtp_profile.h"

SmtpProfile tag_invoke(boost::json::value_to_tag<SmtpProfile>, const boost::json::value& jv);
