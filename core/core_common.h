#pragma once
// Paths of the data folder tree. Every part asks these getters for its folders instead of
// composing paths itself. Getters with a `create` argument create their folder (and missing
// parents) when it is true; the others say in their comment what they create. Cached getters
// build their path on the first call and keep it until the process exits. Any thread may call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace core {

// The machine-wide application-data folder, weakly canonical; empty when it cannot be read.
// Not cached.
std::filesystem::path GetCommonAppDataDir();

// Returns `path`. With `create`, a path that does not exist in any form is created with its
// parents; a failure is logged and left for the caller to meet when it uses the folder.
const std::filesystem::path& EnsureDirectory(const std::filesystem::path& path, bool create);

// The data root, "Brindle7" in the common application-data folder. Never created here.
const std::filesystem::path& GetDataDir();

const std::filesystem::path& GetStorageConfigDir(bool create);
// Creates its folder only on the first call, when that call asks for it.
const std::filesystem::path& GetStorageConfigFile(bool create);

const std::filesystem::path& GetCollectorDir(bool create);
const std::filesystem::path& GetCollectorLogsDir(bool create);
std::filesystem::path GetCollectorConfigFile();  // never creates anything
// The collector's instance lock: held by whichever collector runs on this data folder, started
// by the service manager, by a systemd unit or with "run". Never creates anything.
std::filesystem::path GetCollectorLockFile();
const std::filesystem::path& GetTlsClientsDir(bool create);
// The allow-list folder of one TLS listener: "ADDRESS_PORT" with every ":" of the address
// written as "-". An address that is not an IP literal is error 22 (invalid argument).
boost::system::result<std::filesystem::path> GetTlsClientDir(std::string_view address,
                                                             std::uint16_t port, bool create);

const std::filesystem::path& GetServerDir(bool create);
const std::filesystem::path& GetServerLogsDir(bool create);
const std::filesystem::path& GetServerStateDir();  // always created
std::filesystem::path GetServerStatusFile(bool create);  // `create` applies to its folder
const std::filesystem::path& GetServerConfigDir(bool create);
const std::filesystem::path& GetConfigHistoryDir();  // always created

const std::filesystem::path& GetFeaturesDir(bool create);
const std::filesystem::path& GetFeatureConfigsDir(bool create);
const std::filesystem::path& GetFeatureStoreDir(bool create);

const std::filesystem::path& GetSecretsDir(bool create);
const std::filesystem::path& GetCertificatesDir(bool create);
// "NAME.pem" in the certificates folder (or its "ca" folder); nothing is created. A name that
// is empty or holds a path separator or ".." is error 22.
boost::system::result<std::filesystem::path> GetCertificateFile(std::string_view name);
boost::system::result<std::filesystem::path> GetCaCertificateFile(std::string_view name);
// Why a listener that is given the certificate `name` (its chain and key in one file of the
// certificates folder) would fail to start: no name, a name that is no file name, no such
// file. Nothing when the file is there. For a note: "a certificate ... is required; ...".
std::optional<std::string> CertificateNameProblem(std::string_view name);

const std::filesystem::path& GetUsersDir(bool create);
// Creates its folder only on the first call, when that call asks for it.
const std::filesystem::path& GetUsersDbFile(bool create);
// users/profiles/HEXUSER, HEXUSER being the name's UTF-8 bytes in lower-case hex; always created.
std::filesystem::path GetUserProfileDir(std::string_view user);
std::filesystem::path GetViewerTabsDir(std::string_view user);  // always created

std::filesystem::path GetReportsDbFile();  // creates the reports folder
// "SyslogReports" in the common application-data folder; always created, not cached.
std::filesystem::path GetDefaultReportsDir();
// "Installation" in the installation folder (the program's folder when none is configured).
const std::filesystem::path& GetInstallDir();

}  // namespace core
