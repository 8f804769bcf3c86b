#pragma once
// Reading strg::SupervisorConfig from the "/storage/supervisor" section.

#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>

#include "core/refused_key.h"
#include "storage/supervisor_config.h"

namespace strg {

// The defaults, then each member of "archive" that holds an accepted value; anything else
// keeps its default (a value that is not an object, no "archive" object, a wrong JSON type, a
// number out of range). A JSON number that is not held as a signed 64-bit integer (a fraction,
// an exponent, above 2^63 - 1) is the JSON library's error and fails the whole read, so a
// configuration apply that meets one keeps the last good configuration. The retention limits
// stay 0. Use boost::json::try_value_to<SupervisorConfig> (value_to throws that error).
boost::system::result<SupervisorConfig> tag_invoke(boost::json::try_value_to_tag<SupervisorConfig>,
                                                   const boost::json::value& jv);
// The reader above; a failed read names the refused key in `refused` (when given), below the
// section ("/archive/keep_period").
boost::system::result<SupervisorConfig> ReadSupervisorConfig(const boost::json::value& jv,
                                                             core::RefusedKey* refused);

// The section as the console writes it: {"archive": {...}} with every archive member, in the
// order "enable", "location", "work_dir", "keep_period", "at_minute", "sync_every", "password",
// "cmd", "cmd_timeout", "cmd_username", "cmd_domain", "cmd_password", "cmd_work_dir"; paths as
// UTF-8 (bytes that are not UTF-8 become U+FFFD), passwords as held. The retention limits are
// not part of the section.
void tag_invoke(boost::json::value_from_tag, boost::json::value& jv, const SupervisorConfig& c);

}  // namespace strg
