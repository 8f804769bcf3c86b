/*
 * Works out where data, configuration, logs and secrets live on disk and, when asked, creates the
 * folders. Fixed paths are computed once into function-local statics, while the folder getters
 * with a create flag look at the disk on each call that sets it, so a folder removed in the
 * meantime is made again. EnsureDirectory and EnsurePrivateDirectory log a failure and still
 * return the path, so callers learn of it only when they use the folder. Names that come from
 * callers are checked or encoded before they become part of a path.
 */
#include "core/core_common.h"

#include <string>
#include <system_error>

#include <boost/asio/ip/address.hpp>
#include <spdlog/spdlog.h>

#include "platform/file.h"
#include "platform/known_folders.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using boost::system::errc::invalid_argument;
using boost::system::errc::make_error_code;

// A file name given by a caller: one plain component, nothing that climbs or descends.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The flag must stay false: GetCertificatesDir(true) calls this function, and entering it again
// while its static is being initialised is undefined behaviour.
const fs::path& CaCertificatesDir() {
  static const fs::path dir = GetCertificatesDir(false) / "ca";
  return dir;
}

// EnsureDirectory for the folders that hold password hashes, secrets and private keys: created
// for the service's account alone (0700), where the rest of the data folder is shared with
// its group. A folder that exists keeps the mode it has.
const fs::path& EnsurePrivateDirectory(const fs::path& path, bool create) {
  if (!create) return path;
  std::error_code ec;
  // A symbolic link counts as existing even when its target is missing, so a link put in place of
  // the folder is left alone.
  fs::file_status status = fs::symlink_status(path, ec);
  if (!ec && fs::exists(status)) return path;
  spdlog::debug("[Main] Creating directory {}", path.string());
  if (auto made = platform::CreatePrivateDirectory(path); !made)
    spdlog::error("[Main] Failed to create directory {}. Error: {}", path.string(),
                  made.error().message());
  return path;
}

}  // namespace

// Links and dots are resolved for the part of the path that exists, and the rest is only
// normalised. An empty path means that the platform named no folder or that resolving it failed.
fs::path GetCommonAppDataDir() {
  fs::path base = platform::CommonAppDataDir();
  if (base.empty()) return {};
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(base, ec);
  return ec ? fs::path{} : canonical;
}

// Returns the reference it was given, so the argument must outlive the use of the result. Getters
// that build a local path ignore the return value and return their own copy. Missing parent
// folders are created as well.
const fs::path& EnsureDirectory(const fs::path& path, bool create) {
  if (!create) return path;
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (!ec && fs::exists(status)) return path;
  spdlog::debug("[Main] Creating directory {}", path.string());
  fs::create_directories(path, ec);
  if (ec) spdlog::error("[Main] Failed to create directory {}. Error: {}", path.string(), ec.message());
  return path;
}

const fs::path& GetDataDir() {
  static const fs::path dir = GetCommonAppDataDir() / "Brindle7";
  return dir;
}

const fs::path& GetStorageConfigDir(bool create) {
  static const fs::path dir = GetDataDir() / "storage" / "config";
  return EnsureDirectory(dir, create);
}

const fs::path& GetStorageConfigFile(bool create) {
  static const fs::path file = GetStorageConfigDir(create) / "storage.config.json";
  return file;
}

const fs::path& GetCollectorDir(bool create) {
  static const fs::path dir = GetDataDir() / "collector";
  return EnsureDirectory(dir, create);
}

const fs::path& GetCollectorLogsDir(bool create) {
  static const fs::path dir = GetCollectorDir(create) / "logs";
  return EnsureDirectory(dir, create);
}

fs::path GetCollectorConfigFile() {
  return GetCollectorDir(false) / "config" / "collector.config.json";
}

fs::path GetCollectorLockFile() { return GetCollectorDir(false) / "Brd7Collector.lock"; }

const fs::path& GetTlsClientsDir(bool create) {
  static const fs::path dir = GetCollectorDir(create) / "tls-clients";
  return EnsureDirectory(dir, create);
}

boost::system::result<fs::path> GetTlsClientDir(std::string_view address, std::uint16_t port,
                                                bool create) {
  // The address becomes a folder name: only an IP literal may, so no text from a
  // configuration can name a folder elsewhere.
  boost::system::error_code ec;
  // The parsed address is dropped, as only the verdict matters. An IPv6 literal can carry a scope
  // text after a percent sign, so the plain-name check is still needed to refuse separators in it.
  boost::asio::ip::make_address(std::string(address), ec);
  if (ec || !IsPlainFileName(address)) return make_error_code(invalid_argument);
  std::string leaf(address);
  // Colons are replaced to get a plain folder name: "::1" with port 514 becomes "--1_514". The
  // name follows the text as given, so two spellings of one address lead to two folders.
  for (char& c : leaf)
    if (c == ':') c = '-';
  leaf += '_';
  leaf += std::to_string(port);
  fs::path dir = GetTlsClientsDir(create) / leaf;
  EnsureDirectory(dir, create);
  return dir;
}

const fs::path& GetServerDir(bool create) {
  static const fs::path dir = GetDataDir() / "server";
  return EnsureDirectory(dir, create);
}

const fs::path& GetServerLogsDir(bool create) {
  static const fs::path dir = GetServerDir(create) / "logs";
  return EnsureDirectory(dir, create);
}

const fs::path& GetServerStateDir() {
  static const fs::path dir = GetServerDir(true) / "state";
  return EnsureDirectory(dir, true);
}

// Only the folder is created here; the file itself is left to whoever writes it.
fs::path GetServerStatusFile(bool create) {
  static const fs::path dir = GetServerDir(create) / "status";
  return EnsureDirectory(dir, create) / "server.status.json";
}

const fs::path& GetServerConfigDir(bool create) {
  static const fs::path dir = GetServerDir(create) / "config";
  return EnsureDirectory(dir, create);
}

const fs::path& GetConfigHistoryDir() {
  static const fs::path dir = GetServerDir(true) / "config_history";
  return EnsureDirectory(dir, true);
}

const fs::path& GetFeaturesDir(bool create) {
  static const fs::path dir = GetDataDir() / "features";
  return EnsureDirectory(dir, create);
}

const fs::path& GetFeatureConfigsDir(bool create) {
  static const fs::path dir = GetFeaturesDir(create) / "configs";
  return EnsureDirectory(dir, create);
}

const fs::path& GetFeatureStoreDir(bool create) {
  static const fs::path dir = GetFeaturesDir(create) / "store";
  return EnsureDirectory(dir, create);
}

const fs::path& GetSecretsDir(bool create) {
  static const fs::path dir = GetDataDir() / "secrets";
  return EnsurePrivateDirectory(dir, create);
}

const fs::path& GetCertificatesDir(bool create) {
  static const fs::path dir = GetDataDir() / "certificates";
  EnsurePrivateDirectory(dir, create);
  // The CA folder comes with it (after it, so that it keeps its own mode): the steps that put
  // a CA file there copy into it.
  if (create) EnsurePrivateDirectory(CaCertificatesDir(), true);
  return dir;
}

// Checks the form of the name and builds the path without looking at the disk, so success does not
// mean that the file exists.
boost::system::result<fs::path> GetCertificateFile(std::string_view name) {
  if (!IsPlainFileName(name)) return make_error_code(invalid_argument);
  return GetCertificatesDir(false) / (std::string(name) + ".pem");
}

boost::system::result<fs::path> GetCaCertificateFile(std::string_view name) {
  if (!IsPlainFileName(name)) return make_error_code(invalid_argument);
  return CaCertificatesDir() / (std::string(name) + ".pem");
}

// Returns a sentence ready to show to the user, or nullopt when the name is usable. The empty name
// is tested first because GetCertificateFile refuses it too and the message would then speak of
// slashes.
std::optional<std::string> CertificateNameProblem(std::string_view name) {
  constexpr const char* kRequired =
      "the name of a certificate of the certificates folder (POST certificate adds one) is "
      "required; ";
  if (name.empty()) return std::string(kRequired) + "it is empty.";
  auto file = GetCertificateFile(name);
  if (!file) return std::string(kRequired) + "a name holds no \"/\" and is not \"..\".";
  std::error_code ec;
  // An error while looking at the file counts as its absence. Only the main folder is consulted,
  // so a name that exists solely among the CA certificates is reported as missing.
  if (!fs::is_regular_file(*file, ec)) return std::string(kRequired) + "there is none of that name.";
  return std::nullopt;
}

const fs::path& GetUsersDir(bool create) {
  static const fs::path dir = GetDataDir() / "users";
  return EnsurePrivateDirectory(dir, create);
}

const fs::path& GetUsersDbFile(bool create) {
  static const fs::path file = GetUsersDir(create) / "users.db";
  return file;
}

// Each byte of the name becomes two hex digits, so "Al" (0x41, 0x6c) gives "416c". Different names
// get different folders even on a file system that ignores case, and no separator or dot from the
// name reaches the path.
fs::path GetUserProfileDir(std::string_view user) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string leaf;
  leaf.reserve(user.size() * 2);
  // The unsigned type keeps bytes above 0x7f positive, so that the shift yields an index from 0 to
  // 15.
  for (unsigned char c : user) {
    leaf += kHex[c >> 4];
    leaf += kHex[c & 0x0F];
  }
  // The users folder has to be made first, by its own getter, which gives it the private mode.
  // Left to EnsureDirectory below, it would be created as an ordinary parent folder.
  fs::path dir = GetUsersDir(true) / "profiles" / leaf;
  EnsureDirectory(dir, true);
  return dir;
}

fs::path GetViewerTabsDir(std::string_view user) {
  fs::path dir = GetUserProfileDir(user) / "viewer-tabs";
  EnsureDirectory(dir, true);
  return dir;
}

fs::path GetReportsDbFile() {
  static const fs::path dir = GetDataDir() / "reports";
  return EnsureDirectory(dir, true) / "reports.db";
}

// This folder lies beside the data folder, not inside it.
fs::path GetDefaultReportsDir() {
  fs::path dir = GetCommonAppDataDir() / "SyslogReports";
  EnsureDirectory(dir, true);
  return dir;
}

// The configured location comes first and the folder of the running program second. The choice is
// made on the first call and kept for the life of the process.
const fs::path& GetInstallDir() {
  static const fs::path dir = [] {
    fs::path base;
    if (fs::path configured = platform::InstallLocation(); !configured.empty()) {
      std::error_code ec;
      base = fs::weakly_canonical(configured, ec);
      // A path that could not be resolved is cleared so that the test below falls back to the
      // program's folder.
      if (ec) base.clear();
    }
    if (base.empty()) {
      if (auto program = platform::ProgramPath()) base = program->parent_path();
    }
    return base / "Installation";
  }();
  return dir;
}

}  // namespace core
