// ManagerImpl: the console's own operations (IManager) beyond the connection state: the
// user's preferences (on the server while connected remotely, else in the per-user folder),
// window sizes and the console settings file (always in the per-user folder), help and web
// links in the browser, other programs, the update check and the support data.

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <charconv>

#include "Manager/RemoteConnection/web_service.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/manager_impl.h"
#include "Manager/shell/shell_detail.h"
#include "core/files.h"
#include "platform/known_folders.h"
#include "platform/launch.h"
#include "platform/process.h"
#include "server/api_admin.h"
#include "server/preference_name.h"

namespace json = boost::json;
namespace fs = std::filesystem;
using boost::system::error_code;

namespace {

constexpr char kProductCode[] = "tarvik";
constexpr char kConsoleVersion[] = "7.0.2";
// Opens pages, links and folders with the user's default application.
constexpr char kDesktopOpener[] = "xdg-open";

error_code Generic(int e) { return {e, boost::system::generic_category()}; }

// "<per-user folder>/Brindle7/<sub>", created with its parents when missing; empty when the
// per-user folder is unknown or the folder cannot be created.
fs::path GetAppDataFolder(std::string_view sub) {
  const fs::path base = platform::RoamingAppDataDir();
  if (base.empty()) return {};
  fs::path folder = base / "Brindle7" / std::string(sub);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {};
  return folder;
}

fs::path PreferenceFile(const std::string& name) {
  const fs::path folder = GetAppDataFolder("preferences");
  if (folder.empty()) return {};
  return folder / core::PreferenceFileName(name);
}

std::string StringSetting(const json::object& settings, std::string_view key) {
  const json::value* v = settings.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

void Launch(const std::vector<std::string>& argv) {
  // Nothing is reported: the user sees that no window opened.
  (void)platform::LaunchDetached(argv);
}

// The help is what the user asked for: a browser that cannot be started is said.
console::Result<void> LaunchHelp(const std::vector<std::string>& argv) {
  return platform::LaunchDetached(argv);
}

std::string WebLink(const std::string& host, const std::string& topic) {
  return fmt::format("https://{}/v1/router?p={}&v={}&t={}", host, kProductCode, kConsoleVersion,
                     topic);
}

}  // namespace

std::string ManagerImpl::GetRoleDisplayName(const std::string& role) {
  if (role == "Admin") return LoadResString(10717);
  if (role == "Operator") return LoadResString(10718);
  if (role == "Observer") return LoadResString(10719);
  return role;
}

// Preferences. Both sides keep a preference under the server's file name for it, so a name
// never leaves its folder and means the same file locally and on the server.

json::value ManagerImpl::GetPreference(const std::string& name) {
  if (IsRemote()) {
    auto reply = ApiGet("preference?name=" + UrlEscape(name));
    if (!reply || reply->empty()) return nullptr;
    error_code ec;
    json::value v = json::parse(*reply, ec);
    if (ec || !v.is_object()) return nullptr;
    return v;
  }
  const fs::path file = PreferenceFile(name);
  if (file.empty()) return nullptr;
  auto value = core::ReadJsonFile(file);
  return value ? std::move(*value) : json::value();
}

ManagerImpl::Result<void> ManagerImpl::SetPreference(const std::string& name,
                                                     const json::value& value) {
  error_code failed;
  if (IsRemote()) {
    auto reply = ApiSend("PUT", "preference?name=" + UrlEscape(name), json::serialize(value));
    if (reply) return {};
    failed = reply.error();
    // A lost connection has already been reported as the end of the session.
    if (IsConnectionError(failed)) return failed;
  } else {
    const fs::path file = PreferenceFile(name);
    auto written = file.empty() ? Result<void>(Generic(ENOENT))
                                : core::WriteFileData(file, json::serialize(value),
                                                      core::WriteMode::Overwrite);
    if (written) return {};
    failed = written.error();
  }
  if (desktop_hooks_.error_box)
    desktop_hooks_.error_box(LoadResString(12025), failed.message(), "BRD_ERR_SET_PREFERENCE");
  return failed;
}

// Window sizes: always on this machine, whatever the connection.

void ManagerImpl::SaveWindowSplit(const std::string& key, const std::string& window, double ratio) {
  SaveWindowSize(key, window, WindowSplitText(ratio));
}

void ManagerImpl::SaveWindowSize(const std::string& key, const std::string& window,
                                 const std::string& extra) {
  if (!desktop_hooks_.client_size) return;
  const std::optional<WindowSize> size = desktop_hooks_.client_size(window);
  if (!size) return;
  auto saved = SaveWindowSizeFile(key, *size, extra);
  if (!saved && desktop_hooks_.error_box)
    desktop_hooks_.error_box(LoadResString(12026), saved.error().message(),
                             "BRD_ERR_SAVE_WINDOW_SIZE");
}

void ManagerImpl::LoadWindowSplit(const std::string& key, const std::string& window,
                                  double& ratio) {
  if (const std::optional<double> value = ParseWindowSplit(LoadWindowSize(key, window)))
    ratio = *value;
}

std::string ManagerImpl::LoadWindowSize(const std::string& key, const std::string& window) {
  StoredWindowSize stored = LoadWindowSizeFile(key);
  // The stored numbers are the client size, and so is what the window gets back.
  if (stored.size && desktop_hooks_.set_client_size)
    desktop_hooks_.set_client_size(window, *stored.size);
  return std::move(stored.extra);
}

// Help and links.

bool ManagerImpl::InitUserGuide() {
  const json::object settings = GetSettings();
  web_browser_ = StringSetting(settings, "web_browser");
  user_guide_folder_.clear();
  help_keywords_.clear();
  const std::string folder = StringSetting(settings, "user_guide");
  if (folder.empty()) return false;
  auto text = core::ReadFileData(fs::path(folder) / "keywords.json", 0, 4 * 1024 * 1024);
  if (!text) return false;
  error_code ec;
  json::value v = json::parse(*text, ec);
  if (!ec && v.is_object()) {
    for (const auto& [topic, page] : v.get_object())
      if (page.is_string()) help_keywords_[std::string(topic)] = std::string(page.get_string());
  }
  if (help_keywords_.empty()) return false;
  user_guide_folder_ = folder;
  return true;
}

std::string ManagerImpl::GetUserGuideFolder() { return user_guide_folder_; }

console::Result<void> ManagerImpl::ShowHelp(const std::string& topic) {
  if (user_guide_folder_.empty() || help_keywords_.empty()) {
    const std::string host = ReadWebServiceCfg(GetSettings()).host;
    if (host.empty())
      return boost::system::errc::make_error_code(boost::system::errc::not_supported);
    return LaunchHelp({kDesktopOpener, WebLink(host, topic)});
  }
  std::string page = "index.html";
  if (auto it = help_keywords_.find("default"); it != help_keywords_.end() && !it->second.empty())
    page = it->second;
  if (auto it = help_keywords_.find(topic); it != help_keywords_.end() && !it->second.empty()) {
    if (it->second.rfind("https://", 0) == 0) return LaunchHelp({kDesktopOpener, it->second});
    page = it->second;
  }
  const std::string url = "file://" + (fs::path(user_guide_folder_) / page).string();
  return LaunchHelp({web_browser_.empty() ? std::string(kDesktopOpener) : web_browser_, url});
}

void ManagerImpl::OpenWebLink(const std::string& topic) {
  const std::string host = ReadWebServiceCfg(GetSettings()).host;
  // Without the web service there is no link to open.
  if (host.empty()) return;
  Launch({kDesktopOpener, WebLink(host, topic)});
}

void ManagerImpl::RunProgram(const fs::path& path, const std::string& arguments) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  const bool program = !ec && fs::is_regular_file(st) &&
                       (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                            fs::perms::others_exec)) != fs::perms::none;
  if (!program) {
    // A folder or a document opens in the application the desktop has for it.
    Launch({kDesktopOpener, path.string()});
    return;
  }
  std::vector<std::string> argv{path.string()};
  for (std::string& a : platform::SplitCommandLine(arguments)) argv.push_back(std::move(a));
  Launch(argv);
}

boost::system::result<void> OpenWithDesktop(const fs::path& file) {
  return platform::LaunchDetached({kDesktopOpener, file.string()});
}

const date::time_zone* ManagerImpl::GetTimeZone() { return zone_; }
std::string ManagerImpl::GetServerVersion() { return server_version_; }

// The update check reads only manager.json and constants: it may run on another thread.
ManagerImpl::Result<json::value> ManagerImpl::CheckUpdates(bool detailed) {
  const std::string host = ReadWebServiceCfg(GetSettings()).host;
  std::string path = fmt::format("/v1/upd?p={}&v={}", kProductCode, kConsoleVersion);
  if (detailed) path += "&detailed";
  auto reply = SendHttpsGET(host, path);
  if (!reply) return reply.error();
  if (reply->empty()) return json::object();
  error_code ec;
  json::value v = json::parse(*reply, ec);
  if (ec) return ec;
  if (!v.is_object()) return console::detail::NotAvailable();
  return v;
}

// The settings file manager.json.

json::object ManagerImpl::GetSettings() {
  const fs::path file = ManagerSettingsFile();
  if (file.empty()) return {};
  auto text = core::ReadFileData(file);
  if (!text) return {};
  error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec || !v.is_object()) return {};
  return std::move(v.as_object());
}

ManagerImpl::Result<void> ManagerImpl::SetSettings(const json::object& settings) {
  Result<void> written = Generic(ENOENT);
  if (!GetAppDataFolder("settings").empty())
    written = core::WriteFileData(ManagerSettingsFile(), json::serialize(settings),
                                  core::WriteMode::Overwrite);
  if (!written && desktop_hooks_.error_box)
    desktop_hooks_.error_box(LoadResString(12027), written.error().message(),
                             "BRD_ERR_SET_SETTINGS");
  return written;
}

// The support data: the server's archive while connected remotely, else the one of this
// machine's data folder.

ManagerImpl::Result<void> ManagerImpl::GetSupportData(const fs::path& zip_file,
                                                      const std::string& /*description*/) {
  if (!IsRemote()) return core::CollectSupportData(zip_file);
  auto reply = ApiGet("support-data");
  if (!reply) return reply.error();
  if (reply->empty()) return Generic(ENOENT);
  const std::vector<std::uint8_t> bytes = DecodeBase64(*reply);
  if (bytes.empty()) return Generic(EINVAL);
  // Written whole through a temporary file: a failed write leaves no broken zip behind.
  auto written = core::WriteFileData(
      zip_file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      core::WriteMode::Overwrite);
  if (!written) return Generic(EIO);
  return {};
}
