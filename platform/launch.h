#pragma once
// Starting a program the user keeps (a browser, a file manager) detached from this process.

#include <boost/system/result.hpp>
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] with the arguments argv[1..], without a shell, detached from this process:
// in a session of its own, never waited for and never stopped with it. A name without "/" is
// looked for on PATH. Returns once the program has been executed; a program that cannot be
// executed is its errno (system category), an empty argv EINVAL.
boost::system::result<void> LaunchDetached(const std::vector<std::string>& argv);

}  // namespace platform
