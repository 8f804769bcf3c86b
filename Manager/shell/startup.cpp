/*
 * Answers the questions asked at start-up from the settings, the arguments, the service manager
 * and the file system. Settings are read so that a missing or mistyped value counts as true, and
 * the first argument can then override the local connection setting. The remaining checks look at
 * the machine afresh on each call.
 */
#include "Manager/shell/startup.h"

#include <unistd.h>

#include <boost/json/object.hpp>
#include <filesystem>
#include <system_error>

#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "Manager/MigrateFromBrd6/brd6_migrate.h"
#include "core/core_common.h"
#include "platform/file.h"
#include "platform/service_manager.h"

namespace fs = std::filesystem;

namespace console {

bool SettingFlag(const boost::json::object& settings, const char* key) {
  const boost::json::value* v = settings.if_contains(key);
  // Only a JSON false turns a setting off; the string "false" still yields true.
  return v == nullptr || !v->is_bool() || v->get_bool();
}

StartupOptions ReadStartupOptions(const boost::json::object& settings,
                                  const std::vector<std::string>& args) {
  StartupOptions options;
  bool manage_local = false;
  if (!args.empty()) {
    options.no_self_elevate = args.front() == "no_self_elevate";
    manage_local = args.front() == "manage_local";
  }
  // manage_local wins even when auto_connect_local is false.
  options.want_local = manage_local || SettingFlag(settings, "auto_connect_local");
  options.check_updates = SettingFlag(settings, "check_updates");
  return options;
}

bool IsServerInstalled() { return static_cast<bool>(platform::QueryServiceConfig("Brd7Server")); }

bool IsProcessElevated() {
  return ::geteuid() == 0 || platform::MayWriteFolder(core::GetDataDir());
}

bool MigrationOfferDue() {
  if (!brd6::Brd6DataExists()) return false;
  std::error_code ec;
  // With the error_code overload a failed lookup yields false instead of throwing, so the offer
  // then stays due.
  return !fs::is_regular_file(brd6::MigrationLogFile(), ec);
}

}  // namespace console
