#pragma once
// What an exporter's start refuses of its "exp" section before it compiles anything: a key it
// needs that is blank, or a name of an account or endpoint that is not there. Each exporter's
// Init runs its StartRefusalOf first and fails with the error; the management API runs the same
// function on a feature it is asked to store as active, and refuses the write naming the key.

#include <optional>
#include <string>

#include <boost/system/error_code.hpp>

namespace feature {

struct StartRefusal {
  std::string key;                // the key of "exp": "dir", "emailer", ...
  boost::system::error_code why;  // the error the start fails with ("Destination directory is blank.")
  bool missing_reference = false;  // the key names an account or endpoint that is not there
};

}  // namespace feature
