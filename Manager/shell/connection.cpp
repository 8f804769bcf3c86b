// ManagerImpl: the transitions between the connection modes, without their windows. Each one
// notes what the user is to see as console::Notice values; the application shows them.

#include <date/tz.h>

#include <boost/json/value_to.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value_to.hpp>
#include <exception>

#include "Manager/common/res_strings.h"
#include "Manager/local/service_program.h"
#include "Manager/shell/manager_impl.h"
#include "Manager/shell/shell_detail.h"
#include "core/config_file.h"
#include "core/core_common.h"
#include "core/service_control.h"
#include "users_db/user_json.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using boost::system::error_code;
using console::Mode;
using console::Notice;
using console::Notices;

namespace {

// "Failed to open the syslog storage." with the folder it was and why: the one line alone
// leaves the user guessing which folder and what is wrong with it.
std::string StorageOpenFailure(const fs::path& folder, const std::string& reason) {
  return LoadResString(10903) + "\r\n\r\n" + folder.string() + "\r\n" + reason;
}

// A null `notices` drops the message; the operation reporting it goes on and returns the same
// result.
void Note(Notices* notices, Notice::Kind kind, std::string title, std::string message,
          std::string keyword = {}) {
  if (notices != nullptr)
    notices->push_back({kind, std::move(title), std::move(message), std::move(keyword)});
}

// The error dialog of the time-zone failures (the error dialog "with a tag").
void NoteZoneError(Notices* notices, std::string message, const char* keyword) {
  Note(notices, Notice::Kind::kErrorDialog, LoadResString(20004), std::move(message), keyword);
}

error_code InvalidArgument() {
  return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

}  // namespace

// Keeps the session's zone and the formatter's in step, so changes of zone should go through here.
// The zone may be null, which Detach passes when no zone could be found.
void ManagerImpl::SetTimeZone(const date::time_zone* zone, std::string name) {
  zone_ = zone;
  zone_name_ = std::move(name);
  // Passes the member, because `name` has been moved from by now.
  formatter_.SetTimeZone(zone_, zone_name_);
}

// Tries the machine's zone, then UTC, and returns null with an empty name only when both fail. A
// machine zone that throws is noted even if UTC then works, so one call can add two notices. It
// stores nothing; Detach hands the result to SetTimeZone.
const date::time_zone* ManagerImpl::MachineZone(std::string& name, Notices* notices) const {
  const date::time_zone* zone = nullptr;
  try {
    zone = date::current_zone();
  } catch (const std::exception& e) {
    NoteZoneError(notices, LoadResString(20005) + "\r\n\r\n" + e.what(),
                  "BRD_ERR_CURRENT_TIMEZONE");
  }
  if (zone == nullptr) {
    try {
      zone = date::locate_zone("Etc/UTC");
    } catch (const std::exception& e) {
      NoteZoneError(notices, LoadResString(20006) + "\r\n\r\n" + e.what(), "BRD_ERR_UTC_TIMEZONE");
    }
  }
  name = zone != nullptr ? std::string(zone->name()) : std::string();
  return zone;
}

// Forgets what belongs to one connection, so that the next one can't show another server's role,
// version, names or installed items. The time zone is not part of it: Detach sets that separately.
void ManagerImpl::ResetSessionState() {
  current_role_.clear();
  server_version_.clear();
  ResetStatusCache();
  // Filled with empty strings rather than cleared, which keeps a slot for each syslog severity (0
  // to 7) and facility (0 to 23). The formatter holds names of its own and has to be reset along
  // with these.
  severity_names_.assign(8, std::string());
  facility_names_.assign(24, std::string());
  formatter_.SetSeverityNames({});
  formatter_.SetFacilityNames({});
  installed_report_templates_.reset();
  installed_view_layouts_.reset();
  ResetInstalledParsers();
  session_lost_told_ = false;
}

// A service already running is left alone and counts as success; otherwise the result of the start
// is the answer.
error_code ManagerImpl::StartLocalServer() {
  if (core::QueryCollectorService(kServerService)) return {};
  return core::StartCollectorService(kServerService);
}

// First half of a local attach: detaches, reads the configured folder and enters local mode, but
// leaves the storage closed for OpenLocalStorage. If no zone is found or the configuration can't
// be read, the mode stays kNone.
ManagerImpl::Result<fs::path> ManagerImpl::EnterLocal(Notices* notices) {
  if (!Detach(notices)) return InvalidArgument();
  auto folder = core::LoadStorageConfig(false);
  if (!folder) {
    Note(notices, Notice::Kind::kErrorDialog, LoadResString(10902), folder.error().message(),
         "BRD_ERR_GET_STORAGE_PATH");
    return folder.error();
  }
  mode_ = Mode::kLocal;
  // Taken from the program file named in the service's command line, so the service need not be
  // running.
  server_version_ = core::GetFileVersionText(
      core::ProgramPathFromCommandLine(core::QueryServiceBinaryPath(kServerService)));
  // reports.db is the server's; both sides open it and SQLite arbitrates.
  if (auto reports = records_.CreateSchema(core::GetReportsDbFile()); !reports) {
    Note(notices, Notice::Kind::kErrorDialog, LoadResString(22064), reports.error().message(),
         "BRD_ERR_OPEN_REPORTS");
  }
  // A failure to open the reports database was only noted above; local mode goes on without it.
  // The folder returned may be empty.
  return *folder;
}

// Second half of a local attach. A failure here returns the error but does not leave local mode,
// so the caller can still work with the local server without an open storage.
ManagerImpl::Result<void> ManagerImpl::OpenLocalStorage(const fs::path& folder,
                                                        Notices* notices) {
  // An empty "dir": the server keeps no storage, and that is no error.
  if (folder.empty() || !IsLocalMode()) return {};
  // Uses the zone that Detach set within EnterLocal, which is why that call has to come first.
  if (auto opened = index_.OpenWithLegacyFallback(folder, zone_, false); !opened) {
    Note(notices, Notice::Kind::kErrorDialog, LoadResString(10902),
         StorageOpenFailure(folder, opened.error().message()), "BRD_ERR_OPEN_STORAGE");
    return opened.error();
  }
  return {};
}

ManagerImpl::Result<void> ManagerImpl::AttachLocal(Notices* notices) {
  auto folder = EnterLocal(notices);
  if (!folder) return folder.error();
  return OpenLocalStorage(*folder, notices);
}

// Drops the old connection before trying the new one, so a failed connect leaves the console
// detached, not on its former server. No notices are passed, so a time-zone failure is reported
// only by the returned error. The mode remains kNone until StartRemoteSession succeeds.
ManagerImpl::Result<void> ManagerImpl::ConnectRemote(const ConnProps& props) {
  if (!Detach()) return InvalidArgument();
  return remote_.Connect(props);
}

// Needs the connection made by ConnectRemote. It reads the server's zone, which is required, then
// the version and role, which are optional, and sets the mode last, so a failed start never
// appears as remote mode.
ManagerImpl::Result<void> ManagerImpl::StartRemoteSession(Notices* notices) {
  // Any failure here ends the API session: without the server's zone no time shown would be
  // right.
  auto fail = [&](error_code ec) -> Result<void> {
    remote_.Close();
    server_version_.clear();
    return ec;
  };
  auto general = remote_.Get("general");
  if (!general) {
    // A lost connection gets a plain box about the connection; an answer that is an error is
    // reported as a failure to learn the server's zone.
    if (IsConnectionError(general.error())) {
      Note(notices, Notice::Kind::kErrorBox, LoadResString(11100),
           LoadResString(11118) + "\r\n\r\n" + general.error().message());
    } else {
      NoteZoneError(notices, general.error().message(), "BRD_ERR_GET_SERVER_TIMEZONE");
    }
    return fail(general.error());
  }
  error_code ec;
  json::value reply = json::parse(*general, ec);
  if (ec) {
    NoteZoneError(notices, ec.message(), "BRD_ERR_GET_SERVER_TIMEZONE");
    return fail(ec);
  }
  const json::object* o = reply.if_object();
  const json::value* tz = o != nullptr ? o->if_contains("timezone") : nullptr;
  if (tz == nullptr || !tz->is_string() || tz->get_string().empty()) {
    NoteZoneError(notices, LoadResString(20008), "BRD_ERR_GET_SERVER_TIMEZONE");
    return fail(InvalidArgument());
  }
  const std::string zone_name(tz->get_string());
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(zone_name);
  } catch (const std::exception& e) {
    NoteZoneError(notices, LoadResString(20007) + zone_name + "\r\n\r\n" + e.what(),
                  "BRD_ERR_SERVER_TIMEZONE");
    return fail(InvalidArgument());
  }
  // The name comes from the zone found, which may differ from the text the server sent when that
  // is an alias.
  SetTimeZone(zone, std::string(zone->name()));
  // `o` can't be null here, since a time zone was found in it.
  const json::value* version = o->if_contains("version");
  server_version_ = version && version->is_string() ? std::string(version->get_string()) : "";

  // The role: a failure leaves it empty, shows nothing and does not end the session.
  current_role_.clear();
  if (auto self = remote_.Get("self"); self) {
    json::value v = json::parse(*self, ec);
    if (!ec && v.is_object()) current_role_ = json::value_to<users::User>(v).role;
  }
  mode_ = Mode::kRemote;
  return {};
}

// ConnectRemote adds no notices, so the caller has to report a failed connect from the returned
// error; StartRemoteSession notes its own failures.
ManagerImpl::Result<void> ManagerImpl::AttachRemote(const ConnProps& props, Notices* notices) {
  if (auto connected = ConnectRemote(props); !connected) return connected.error();
  return StartRemoteSession(notices);
}

ManagerImpl::Result<void> ManagerImpl::AttachStorageFolder(const fs::path& folder,
                                                           Notices* notices) {
  auto refused = [&](const error_code& ec) -> Result<void> {
    Note(notices, Notice::Kind::kErrorBox, LoadResString(10902),
         StorageOpenFailure(folder, ec.message()));
    return ec;
  };
  // Must precede the open: it closes the previous index and sets the machine's zone, which the
  // open receives. If the open is then refused, the console stays detached.
  if (!Detach(notices)) return InvalidArgument();
  try {
    // For viewing only: a folder that happens to be writable (the console runs as root, or the
    // folder belongs to its user) must not be changed behind the server's back.
    if (auto opened = index_.OpenWithLegacyFallback(folder, zone_, true, true); !opened)
      return refused(opened.error());
  } catch (const std::exception&) {
    return refused(InvalidArgument());
  }
  mode_ = Mode::kStorageFolder;
  // Information only: the folder is attached and the call still succeeds.
  if (!index_.IsWritable()) {
    Note(notices, Notice::Kind::kInfoBox, LoadResString(10902),
         LoadResString(10904) + "\r\n\r\n" + LoadResString(10905));
  }
  return {};
}

// Opens the configured storage again within the current session. Role, version, status cache,
// remote connection, records and mode are kept, unlike after Detach. The index is closed first, so
// after any failure below the mode is unchanged but no storage is open.
ManagerImpl::Result<void> ManagerImpl::ReopenStorage(Notices* notices) {
  index_.Close();
  severity_names_.assign(8, std::string());
  facility_names_.assign(24, std::string());
  formatter_.SetSeverityNames({});
  formatter_.SetFacilityNames({});
  installed_report_templates_.reset();
  installed_view_layouts_.reset();
  ResetInstalledParsers();
  auto folder = core::LoadStorageConfig(false);
  if (!folder) {
    Note(notices, Notice::Kind::kErrorDialog, LoadResString(10902), folder.error().message(),
         "BRD_ERR_GET_STORAGE_PATH");
    return folder.error();
  }
  // Here an empty folder is an error, whereas OpenLocalStorage accepts it as a server without
  // storage.
  if (folder->empty()) {
    Note(notices, Notice::Kind::kErrorDialog, LoadResString(10902),
         LoadResString(10903) + "\r\n\r\nThe server's storage folder is not set.",
         "BRD_ERR_GET_STORAGE_PATH");
    return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
  }
  if (auto opened = index_.OpenWithLegacyFallback(*folder, zone_, false); !opened) {
    Note(notices, Notice::Kind::kErrorDialog, LoadResString(10902),
         StorageOpenFailure(*folder, opened.error().message()), "BRD_ERR_OPEN_STORAGE");
    return opened.error();
  }
  return {};
}

// Common first step of the attach calls. It closes everything and falls back to the machine's
// zone, replacing a remote server's. False means only that no zone was found: the connections are
// closed and the mode is kNone even then, and the attach calls give up with an invalid-argument
// error.
bool ManagerImpl::Detach(Notices* notices) {
  remote_.Close();
  index_.Close();
  records_.Close();
  mode_ = Mode::kNone;
  ResetSessionState();
  std::string name;
  const date::time_zone* zone = MachineZone(name, notices);
  SetTimeZone(zone, std::move(name));
  return zone != nullptr;
}
