#pragma once
// The facts the console's start-up decides on, without windows: its arguments and settings,
// whether the server is installed on this machine, whether this process may manage it, and
// whether the previous version's data waits for migration. Any thread; none keeps state.

#include <string>
#include <vector>

#include <boost/json/fwd.hpp>

namespace console {

struct StartupOptions {
  bool no_self_elevate = false;  // first argument "no_self_elevate"
  bool want_local = true;        // "auto_connect_local" or the first argument "manage_local"
  bool check_updates = true;     // "check_updates"
};

// A boolean setting of manager.json: its value when it is a JSON boolean, else true.
bool SettingFlag(const boost::json::object& settings, const char* key);

// Only the first argument counts, compared whole and case-sensitively; others are ignored.
StartupOptions ReadStartupOptions(const boost::json::object& settings,
                                  const std::vector<std::string>& args);

// The service manager holds the record of the service "Brd7Server".
bool IsServerInstalled();

// This process may manage the local server: it runs as root, or it may write the data folder
// (the folder's group gives the console's users that right).
bool IsProcessElevated();

// The previous version's data folder ("Brindlex" in the common application-data folder) is a
// folder, and no migration has left "brd6_migration.log" as a file in the data folder.
bool MigrationOfferDue();

}  // namespace console
