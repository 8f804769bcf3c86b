// ManagerImpl: the console's state, the connection transitions without their windows, the
// connection-state interface and the formatter.

#include "Manager/shell/manager_impl.h"

#include <date/tz.h>
#include <fcntl.h>
#include <unistd.h>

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

// The interface implementations keep a reference to the session, the first base: it is
// constructed before them and outlives them.
ManagerImpl::ManagerImpl()
    : ViewTabsImpl(static_cast<console::Session&>(*this)),
      ParsersImpl(static_cast<console::Session&>(*this)),
      OriginatorsImpl(static_cast<console::Session&>(*this)),
      GroupsImpl(static_cast<console::Session&>(*this)),
      StorageStructureImpl(static_cast<console::Session&>(*this)),
      ServerFeaturesImpl(static_cast<console::Session&>(*this)),
      CollectorImpl(static_cast<console::Session&>(*this)),
      ServerImpl(static_cast<console::Session&>(*this)),
      StorageViewerImpl(static_cast<console::Session&>(*this)),
      UsersImpl(static_cast<console::Session&>(*this)) {
  // MachineZone returns the zone and writes its name into zone_name_ through the reference, so it
  // must run before the formatter is given both. No notices list is passed, so a failed lookup
  // goes unreported here; the result is then null.
  zone_ = MachineZone(zone_name_);
  formatter_.SetTimeZone(zone_, zone_name_);
}

// Members go before the base classes, so the interface implementations can still use the Session
// in their own destructors. update_thread_ must have been joined or detached through
// UpdateThread() by then: destroying a joinable std::thread ends the process.
ManagerImpl::~ManagerImpl() = default;

// The copy into formats_ has to come first, because the move leaves the parameter in an
// unspecified state.
void ManagerImpl::SetFormats(DateTimeFormats formats) {
  formats_ = formats;
  formatter_.SetFormats(std::move(formats));
}


// IManager.

bool ManagerImpl::IsServerInstalled() { return server_installed_; }
// Goes by the mode alone. Between ConnectRemote and StartRemoteSession the mode is still none, so
// this can be true while IsConnected() is true as well.
bool ManagerImpl::IsDisconnected() { return mode_ == Mode::kNone; }
bool ManagerImpl::IsStorageFolder() { return mode_ == Mode::kStorageFolder; }
// Queries the service on this machine at each call and ignores the mode, so in remote mode the
// answer does not describe the connected server.
bool ManagerImpl::IsServerStopped() { return !core::QueryCollectorService(kServerService); }
bool ManagerImpl::IsLocal() { return mode_ == Mode::kLocal; }
bool ManagerImpl::IsRemote() { return mode_ == Mode::kRemote; }
bool ManagerImpl::IsConnected() { return remote_.IsOpen(); }
// A remote session that has closed leaves the mode at kRemote but makes this false. A storage
// folder opened for viewing does not count as online.
bool ManagerImpl::IsOnline() { return IsLocal() || (IsRemote() && IsConnected()); }
bool ManagerImpl::IsElevated() { return elevated_; }
bool ManagerImpl::IsStorageOpen() { return index_.IsOpen(); }
// Not the same as IsOnline(): local mode whose index did not open is online but has no messages to
// read, while a storage folder is the reverse.
bool ManagerImpl::CanReadMessages() { return IsStorageOpen() || IsConnected(); }
std::string ManagerImpl::GetServerHost() { return remote_.Server(); }
std::string ManagerImpl::GetUserRole() { return current_role_; }
fs::path ManagerImpl::GetStoragePath() { return index_.GetStoragePath(); }
// The other IManager operations (preferences, window sizes, help, settings, the update check
// and the support data) are in manager_ops.cpp.

// IFormatter: the session's formatter.

std::string ManagerImpl::FormatNumber(std::int64_t value) const {
  // This and the methods below read only formatter_. A change to formats_, zone_ or the name
  // caches shows up only once it is also passed to the formatter.
  return formatter_.FormatNumber(value);
}
std::string ManagerImpl::FormatLongDate(std::int64_t local_seconds) const {
  return formatter_.FormatLongDate(local_seconds);
}
// The Z variants take UTC and the others local time. Both are plain integers, so the compiler does
// not catch a mix-up.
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
// A 32-bit count of minutes spans about 4,083 years either way, but one of seconds only about 68,
// so seconds must not be narrowed to this type.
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
// Comes from the formatter, not zone_name_, so the two have to be set together as the constructor
// does.
std::string ManagerImpl::GetTimeZoneName() const { return formatter_.GetTimeZoneName(); }
std::string ManagerImpl::FormatDuration(std::int64_t seconds, std::int32_t max_parts) const {
  return formatter_.FormatDuration(seconds, max_parts);
}
std::string ManagerImpl::FormatSize(std::uint64_t bytes) const {
  return formatter_.FormatSize(bytes);
}
// GetCustomNames("Severities") supplies these names: with two stored, indexes 0 and 1 show them
// and 2 to 7 the built-in ones. SetCustomNames does not refresh them, so the names must be read
// again after a change.
std::string ManagerImpl::GetSeverityName(std::int32_t index) const {
  return formatter_.GetSeverityName(index);
}
// There are 24 facility names, indexes 0 to 23; of 30 stored names the last six are never shown. A
// failed GetCustomNames leaves the previous names in place.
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
// The unit comes before the count; both are the same type, so swapped arguments still compile.
std::string ManagerImpl::FormatCount(std::int32_t unit, std::int32_t count) const {
  return formatter_.FormatCount(unit, count);
}

