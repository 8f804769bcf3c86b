// Administration of the server itself through the management API: version and status, the
// two configuration files, the storage folder and retention limits, the names of e-mail
// accounts and endpoints, and the collector service.
// Rules: (1) every handler here but general and status holds the administration mutex for all
// its work on files, stores and services, reads included; checks that need no file come first,
// outside it; (2) the storage reopen and the supervisor restart run under the apply mutex, which
// the configuration watcher holds while it applies, and are waited for without blocking a web
// server stop (see LockApply); (3) configuration texts are written whole and applied by their
// owners' folder watchers, never here.

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <date/tz.h>

#include "core/config_file.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/service_control.h"
#include "platform/service_manager.h"
#include "server/api_admin.h"
#include "server/server.h"
#include "storage/index.h"
#include "storage/supervisor_config.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
}

fs::path CollectorStatusFile() { return GetCollectorDir(false) / "status" / "collector.status.json"; }

// A status file as a JSON value; one that is missing or does not parse is the empty object,
// so the reply stays JSON whatever the services left on disk.
json::value StatusValue(const fs::path& file) {
  // Far above any record the status writers produce; a reply never carries more.
  constexpr std::uint64_t kMaxStatusBytes = 16u << 20;
  auto text = ReadFileData(file, 0, kMaxStatusBytes);
  if (!text) return json::object();
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec) return json::object();
  return v;
}

// An integral JSON number (an integral floating value included) as a signed 64-bit value.
std::optional<std::int64_t> WholeNumber(const json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) {
    if (v->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(v->get_uint64());
  }
  if (v->is_double()) {
    const double d = v->get_double();
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

std::unique_lock<std::mutex> Server::LockApply() {
  std::unique_lock lock(apply_mutex_, std::defer_lock);
  // The configuration watcher may be stopping the web server under this mutex, which waits for
  // this very handler: give up then (the reply could not be sent anyway) instead of blocking.
  while (!lock.try_lock()) {
    if (web_stopping_.load()) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return lock;
}

result<std::string> Server::APIGetGeneral(const Context& /*context*/) {
  json::object reply;
  reply["version"] = kVersion;
  reply["timezone"] = tz_ != nullptr ? std::string(tz_->name()) : std::string("Etc/UTC");
  return json::serialize(reply);
}

result<std::string> Server::APIGetStatus(const Context& /*context*/) {
  json::object reply;
  reply["collector"] = StatusValue(CollectorStatusFile());
  reply["server"] = StatusValue(GetServerStatusFile(false));
  return json::serialize(reply);
}

result<std::string> Server::APIGetServerConfig(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  auto text = ReadFileData(GetServerConfigDir(false) / "server.config.json");
  if (!text) return text.error();
  return std::move(*text);
}

result<void> Server::APIPutServerConfig(const Context& /*context*/, const json::value& body) {
  std::lock_guard lock(admin_mutex_);
  return WriteJsonFile(GetServerConfigDir(true) / "server.config.json", body);
}

result<std::string> Server::APIGetCollectorConfig(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  auto text = ReadFileData(GetCollectorConfigFile());
  if (!text) return text.error();
  return std::move(*text);
}

result<void> Server::APIPutCollectorConfig(const Context& /*context*/, const json::value& body) {
  std::lock_guard lock(admin_mutex_);
  const fs::path file = GetCollectorConfigFile();
  EnsureDirectory(file.parent_path(), true);
  return WriteJsonFile(file, body);
}

result<std::string> Server::APIGetStorageDir(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  auto folder = LoadStorageConfig(false);
  if (!folder) return folder.error();
  return json::serialize(json::value(folder->string()));
}

result<void> Server::APIPutStorageDir(const Context& /*context*/, const json::value& body) {
  const json::string* text = body.if_string();
  if (text == nullptr) return InvalidArgument();
  std::lock_guard lock(admin_mutex_);
  // Taken before the file changes, so the storage watcher, which wakes on the write, finds the
  // folder already reopened and leaves the collector restart to this request.
  auto apply = LockApply();
  if (!apply.owns_lock()) return errc::make_error_code(errc::operation_canceled);
  if (auto saved = SaveStorageConfig(fs::path(std::string(*text))); !saved) return saved.error();
  // Reports its failures in the log only; the folder is recorded either way.
  RestartCollectorForStorage(std::move(apply));
  return {};
}

result<std::string> Server::APIGetStorageLimits(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  strg::SupervisorConfig limits;
  CheckRetentionSettings(limits);
  json::object reply;
  reply["keep_hours"] = limits.keep_hours;
  reply["keep_gb"] = limits.keep_gb;
  return json::serialize(reply);
}

result<void> Server::APIPutStorageLimits(const Context& /*context*/, const json::value& body) {
  const json::object* o = body.if_object();
  if (o == nullptr) return InvalidArgument();
  const auto hours = WholeNumber(o->if_contains("keep_hours"));
  const auto gb = WholeNumber(o->if_contains("keep_gb"));
  // Compared as unsigned, so a negative value is out of range too.
  if (!hours || !gb || static_cast<std::uint64_t>(*hours) - 1 >= strg::kMaxKeepHours ||
      static_cast<std::uint64_t>(*gb) - 1 >= strg::kMaxKeepGb)
    return InvalidArgument();

  std::lock_guard lock(admin_mutex_);
  if (!IsStorageOpen()) return InvalidArgument();
  if (auto set = index_->SetSettingInt("KeepHours", *hours); !set) return set.error();
  if (auto set = index_->SetSettingInt("KeepGB", *gb); !set) return set.error();
  auto apply = LockApply();
  if (apply.owns_lock() && config_) {
    if (auto applied = ApplySupervisorConfig(*config_); !applied)
      LogError1("[Main] Failed to apply storage supervisor settings: {}",
                ErrorMessage(applied.error()));
  }
  return {};
}

result<std::string> Server::APIGetEmailAccounts(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  return json::serialize(json::value_from(EnumNamedItemsInServerConfig("/email_accounts")));
}

result<std::string> Server::APIGetHttpEndpoints(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  return json::serialize(json::value_from(EnumNamedItemsInServerConfig("/http_endpoints")));
}

result<std::string> Server::APIGetCollectorState(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  json::object reply;
  reply["running"] = QueryCollectorService(kCollectorServiceName);
  auto config = platform::QueryServiceConfig(kCollectorServiceName);
  const bool manual = config && config->start_type == platform::ServiceStartType::Demand;
  reply["startup"] = manual ? "manual" : "auto";
  return json::serialize(reply);
}

result<void> Server::APIPutCollectorState(const Context& /*context*/, const json::value& body) {
  const json::object* o = body.if_object();
  const json::value* startup = o != nullptr ? o->if_contains("startup") : nullptr;
  const json::value* running = o != nullptr ? o->if_contains("running") : nullptr;
  std::optional<bool> automatic;
  if (startup != nullptr && startup->is_string()) {
    if (startup->get_string() == "manual") {
      automatic = false;
    } else if (startup->get_string() == "auto") {
      automatic = true;
    } else {
      return InvalidArgument();
    }
  }
  std::lock_guard lock(admin_mutex_);
  if (automatic) {
    if (auto ec = SetCollectorStartup(kCollectorServiceName, *automatic)) return ec;
  }
  if (running != nullptr && running->is_bool()) {
    const auto ec = running->get_bool() ? StartCollectorService(kCollectorServiceName)
                                        : StopCollectorService(kCollectorServiceName);
    if (ec) return ec;
  }
  return {};
}

void Server::AddAdminAPIHandlers(ui::Server& web) {
  web.AddGetHandler("general", [this](const Context& c) { return APIGetGeneral(c); });
  web.AddGetHandler("status", [this](const Context& c) { return APIGetStatus(c); });
  web.AddGetHandler("collector-config", [this](const Context& c) { return APIGetCollectorConfig(c); });
  web.AddPutHandler("collector-config", [this](const Context& c, const json::value& b) {
    return APIPutCollectorConfig(c, b);
  });
  web.AddGetHandler("server-config", [this](const Context& c) { return APIGetServerConfig(c); });
  web.AddPutHandler("server-config", [this](const Context& c, const json::value& b) {
    return APIPutServerConfig(c, b);
  });
  web.AddGetHandler("storage-dir", [this](const Context& c) { return APIGetStorageDir(c); });
  web.AddPutHandler("storage-dir", [this](const Context& c, const json::value& b) {
    return APIPutStorageDir(c, b);
  });
  web.AddGetHandler("storage-limits", [this](const Context& c) { return APIGetStorageLimits(c); });
  web.AddPutHandler("storage-limits", [this](const Context& c, const json::value& b) {
    return APIPutStorageLimits(c, b);
  });
  web.AddGetHandler("email-accounts", [this](const Context& c) { return APIGetEmailAccounts(c); });
  web.AddGetHandler("http-endpoints", [this](const Context& c) { return APIGetHttpEndpoints(c); });
  web.AddGetHandler("collector-state", [this](const Context& c) { return APIGetCollectorState(c); });
  web.AddPutHandler("collector-state", [this](const Context& c, const json::value& b) {
    return APIPutCollectorState(c, b);
  });
}

}  // namespace core
