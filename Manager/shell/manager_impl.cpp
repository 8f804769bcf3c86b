// ManagerImpl: the console's state, the connection transitions without their windows, the
// connection-state interface and the formatter.

#include "Manager/shell/manager_impl.h"

#include <date/tz.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <exception>

#include "Manager/local/service_program.h"
#include "Manager/shell/shell_detail.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "users_db/user_json.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using boost::system::error_code;
using console::Mode;
using console::detail::NotAvailable;

namespace console::detail {

boost::system::result<json::value> ParseReply(std::string_view text) {
  if (text.empty()) return json::value();
  error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return ec;
  return v;
}

boost::system::result<std::int64_t> IdOfReply(std::string_view text) {
  auto v = ParseReply(text);
  if (!v) return v.error();
  const json::object* o = v->if_object();
  const json::value* id = o ? o->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_int64()) return NotAvailable();
  return id->get_int64();
}

}  // namespace console::detail

ManagerImpl::ManagerImpl() {
  zone_ = MachineZone(zone_name_);
  formatter_.SetTimeZone(zone_, zone_name_);
}

ManagerImpl::~ManagerImpl() = default;

void ManagerImpl::SetFormats(DateTimeFormats formats) {
  formats_ = formats;
  formatter_.SetFormats(std::move(formats));
}

void ManagerImpl::SetTimeZone(const date::time_zone* zone, std::string name) {
  zone_ = zone;
  zone_name_ = std::move(name);
  formatter_.SetTimeZone(zone_, zone_name_);
}

const date::time_zone* ManagerImpl::MachineZone(std::string& name) const {
  const date::time_zone* zone = nullptr;
  try {
    zone = date::current_zone();
  } catch (const std::exception&) {
    zone = nullptr;
  }
  if (zone == nullptr) {
    try {
      zone = date::locate_zone("Etc/UTC");
    } catch (const std::exception&) {
      zone = nullptr;
    }
  }
  name = zone != nullptr ? std::string(zone->name()) : std::string("Etc/UTC");
  return zone;
}

void ManagerImpl::ResetSessionState() {
  current_role_.clear();
  server_version_.clear();
  server_config_cache_ = json::object();
  severity_names_.assign(8, std::string());
  facility_names_.assign(24, std::string());
  formatter_.SetSeverityNames({});
  formatter_.SetFacilityNames({});
  installed_report_templates_.reset();
  installed_view_layouts_.reset();
  installed_parsers_.reset();
  session_lost_told_ = false;
  std::string name;
  const date::time_zone* zone = MachineZone(name);
  SetTimeZone(zone, std::move(name));
}

ManagerImpl::Result<void> ManagerImpl::AttachLocal() {
  Detach();
  mode_ = Mode::kLocal;
  server_version_ = core::GetFileVersionText(
      core::ProgramPathFromCommandLine(core::QueryServiceBinaryPath(kServerService)));
  // reports.db is the server's; both sides open it and SQLite arbitrates.
  auto reports = records_.CreateSchema(core::GetReportsDbFile());
  auto folder = core::LoadStorageConfig(false);
  if (!folder) return folder.error();
  if (auto opened = index_.OpenWithLegacyFallback(*folder, zone_, true); !opened)
    return opened.error();
  if (!reports) return reports.error();
  return {};
}

ManagerImpl::Result<void> ManagerImpl::AttachRemote(const ConnProps& props) {
  Detach();
  if (auto connected = remote_.Connect(props); !connected) return connected.error();
  mode_ = Mode::kRemote;

  // The role: a failure leaves it empty and is not a lost session.
  if (auto self = remote_.Get("self"); self) {
    error_code ec;
    json::value v = json::parse(*self, ec);
    if (!ec && v.is_object()) current_role_ = json::value_to<users::User>(v).role;
  }

  auto general = ApiGetJson("general");
  if (!general) return general.error();
  if (const json::object* o = general->if_object()) {
    if (const json::value* version = o->if_contains("version"); version && version->is_string())
      server_version_ = std::string(version->get_string());
    if (const json::value* tz = o->if_contains("timezone"); tz && tz->is_string()) {
      try {
        const date::time_zone* zone = date::locate_zone(std::string(tz->get_string()));
        SetTimeZone(zone, std::string(zone->name()));
      } catch (const std::exception&) {
        // An unknown zone keeps the machine's.
      }
    }
  }
  return {};
}

ManagerImpl::Result<void> ManagerImpl::AttachStorageFolder(const fs::path& folder) {
  Detach();
  if (auto opened = index_.OpenWithLegacyFallback(folder, zone_, true); !opened)
    return opened.error();
  mode_ = Mode::kStorageFolder;
  return {};
}

void ManagerImpl::Detach() {
  remote_.Close();
  index_.Close();
  records_.Close();
  mode_ = Mode::kNone;
  ResetSessionState();
}

// IManager.

bool ManagerImpl::IsServerInstalled() { return server_installed_; }
bool ManagerImpl::IsDisconnected() { return mode_ == Mode::kNone; }
bool ManagerImpl::IsStorageFolder() { return mode_ == Mode::kStorageFolder; }
bool ManagerImpl::IsServerStopped() { return !core::QueryCollectorService(kServerService); }
bool ManagerImpl::IsLocal() { return mode_ == Mode::kLocal; }
bool ManagerImpl::IsRemote() { return mode_ == Mode::kRemote; }
bool ManagerImpl::IsConnected() { return remote_.IsOpen(); }
bool ManagerImpl::IsOnline() { return IsLocal() || (IsRemote() && IsConnected()); }
bool ManagerImpl::IsElevated() { return elevated_; }
bool ManagerImpl::IsStorageOpen() { return index_.IsOpen(); }
bool ManagerImpl::CanReadMessages() { return IsStorageOpen() || IsConnected(); }
std::string ManagerImpl::GetServerHost() { return remote_.Server(); }
std::string ManagerImpl::GetUserRole() { return current_role_; }
fs::path ManagerImpl::GetStoragePath() { return index_.GetStoragePath(); }
// The other IManager operations (preferences, window sizes, help, settings, the update check
// and the support data) are in manager_ops.cpp.

// IFormatter: the session's formatter.

std::string ManagerImpl::FormatNumber(std::int64_t value) const {
  return formatter_.FormatNumber(value);
}
std::string ManagerImpl::FormatLongDate(std::int64_t local_seconds) const {
  return formatter_.FormatLongDate(local_seconds);
}
std::string ManagerImpl::FormatLongDateZ(std::int64_t utc_seconds) const {
  return formatter_.FormatLongDateZ(utc_seconds);
}
std::string ManagerImpl::FormatShortDate(std::int64_t local_seconds) const {
  return formatter_.FormatShortDate(local_seconds);
}
std::string ManagerImpl::FormatShortDateZ(std::int64_t utc_seconds) const {
  return formatter_.FormatShortDateZ(utc_seconds);
}
std::string ManagerImpl::FormatLongTime(std::int64_t local_seconds) const {
  return formatter_.FormatLongTime(local_seconds);
}
std::string ManagerImpl::FormatLongTimeZ(std::int64_t utc_seconds) const {
  return formatter_.FormatLongTimeZ(utc_seconds);
}
std::string ManagerImpl::FormatShortTime(std::int64_t local_seconds) const {
  return formatter_.FormatShortTime(local_seconds);
}
std::string ManagerImpl::FormatShortTimeZ(std::int64_t utc_seconds) const {
  return formatter_.FormatShortTimeZ(utc_seconds);
}
std::string ManagerImpl::FormatDay(std::int32_t local_day) const {
  return formatter_.FormatDay(local_day);
}
std::string ManagerImpl::FormatDateTimeMin(std::int32_t local_minutes) const {
  return formatter_.FormatDateTimeMin(local_minutes);
}
std::string ManagerImpl::FormatDateTimeSec(std::int64_t local_seconds) const {
  return formatter_.FormatDateTimeSec(local_seconds);
}
std::string ManagerImpl::FormatDayZ(std::int32_t utc_day) const {
  return formatter_.FormatDayZ(utc_day);
}
std::string ManagerImpl::FormatDateTimeMinZ(std::int32_t utc_minutes) const {
  return formatter_.FormatDateTimeMinZ(utc_minutes);
}
std::string ManagerImpl::FormatDateTimeSecZ(std::int64_t utc_seconds) const {
  return formatter_.FormatDateTimeSecZ(utc_seconds);
}
std::string ManagerImpl::GetTimeZoneName() const { return formatter_.GetTimeZoneName(); }
std::string ManagerImpl::FormatDuration(std::int64_t seconds, std::int32_t max_parts) const {
  return formatter_.FormatDuration(seconds, max_parts);
}
std::string ManagerImpl::FormatSize(std::uint64_t bytes) const {
  return formatter_.FormatSize(bytes);
}
std::string ManagerImpl::GetSeverityName(std::int32_t index) const {
  return formatter_.GetSeverityName(index);
}
std::string ManagerImpl::GetFacilityName(std::int32_t index) const {
  return formatter_.GetFacilityName(index);
}
std::string ManagerImpl::GetFeatureKindName(std::string_view kind) const {
  return formatter_.GetFeatureKindName(kind);
}
std::string ManagerImpl::GetShortDateFormat() const { return formatter_.GetShortDateFormat(); }
std::string ManagerImpl::GetShortTimeFormat() const { return formatter_.GetShortTimeFormat(); }
std::string ManagerImpl::GetLongTimeFormat() const { return formatter_.GetLongTimeFormat(); }
std::string ManagerImpl::GetPickerFormat() const { return formatter_.GetPickerFormat(); }
std::string ManagerImpl::FormatCount(std::int32_t unit, std::int32_t count) const {
  return formatter_.FormatCount(unit, count);
}

