#pragma once
// The folders the Windows shell and registry gave the original design, mapped to Linux:
// environment variables first (tests always set them), then the conventional places.

#include <filesystem>

#include <boost/system/result.hpp>

namespace platform {

// The machine-wide application-data folder: $BRINDLE_PROGRAMDATA, else /var/lib.
// Read on every call; never created here.
std::filesystem::path CommonAppDataDir();

// The per-user application-data folder: $BRINDLE_APPDATA, else $XDG_CONFIG_HOME, else
// ~/.config ($HOME, else the account's home from the password database). Empty when none is
// known.
std::filesystem::path RoamingAppDataDir();

// Where the product is installed: $BRINDLE_INSTALL_DIR, else the folder above the running
// program's folder when that folder is named "bin". Empty when neither applies.
std::filesystem::path InstallLocation();

// The running program's absolute file name (/proc/self/exe).
boost::system::result<std::filesystem::path> ProgramPath();

}  // namespace platform
