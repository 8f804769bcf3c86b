#pragma once
// The rules of the HTTP request, program, files and database feature editors, kept apart from their
// windows so they are tested without a display: how a stored exporter record maps to the rows
// and back (size in kilobytes, the ranges a row holds, line endings), and the whole documents
// the editors write. The rules every editor shares are in feature_editor_rules.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "features/feature_cfg.h"
#include "features/feature_files_exporter_cfg.h"
#include "features/feature_http_cfg.h"
#include "features/feature_odbc_cfg.h"
#include "features/feature_proc_exporter_cfg.h"
#include "features/multipart_formatter.h"

namespace sets {

// ---- files ----

inline constexpr char kFilesKind[] = "WF";
inline constexpr char kFilesPreviousKey[] = "destination_files";

// Line-ending choices.
enum LineEndingChoice : std::int32_t { kLineEndingsCrLf = 0, kLineEndingsLf = 1 };

inline constexpr std::int32_t kFileSizeKbMin = 1;
inline constexpr std::int32_t kFileSizeKbMax = 1000000000;
// The size a limit switched on shows when none was set.
inline constexpr std::int32_t kFileSizeKbDefault = 1000;
inline constexpr std::int32_t kOpenFilesMin = 1;
inline constexpr std::int32_t kOpenFilesMax = 999;
inline constexpr std::int32_t kIdleSecondsMin = 1;
inline constexpr std::int32_t kIdleSecondsMax = 3600;

// The values of the file exporter's rows. Numbers are what the rows hold, unchecked.
struct FilesRows {
  std::string dir;  // UTF-8
  std::string subdir;
  std::string filename;
  std::string header;
  std::int32_t line_endings = kLineEndingsCrLf;
  bool limit_size = true;
  std::int32_t size_kb = kFileSizeKbDefault;  // 0 only while the limit is off
  std::int32_t max_open_files = 100;
  std::int32_t idle_seconds = 10;
};

// The rows a stored record shows: whole kilobytes rounded down (the limit is on when that is
// at least 1), LF only for exactly "\n", the numbers as stored (the rows clamp what they show).
FilesRows FilesRowsOf(const feature::FilesExporterCfg& exp);
// The kilobytes shown when the limit is switched on: a size of 0 becomes the default.
std::int32_t FileSizeKbWhenLimitOn(std::int32_t size_kb);
// The exporter record the rows save: the size in bytes (0 with the limit off), the open files
// and idle seconds clamped to their ranges, CR LF unless LF is chosen.
feature::FilesExporterCfg FilesExporterOf(const FilesRows& rows, std::vector<FmtPart> parts);

// A whole document read as the editor reads it: the common part, then "fwd" and "exp" only
// when they are objects, else their defaults.
feature::FilesCfg ReadFilesDocument(const boost::json::value& document);
boost::json::value WriteFilesDocument(const feature::Cfg& cfg,
                                      const feature::FilesExporterCfg& exp);
// The previous version's file forwarder of `document` merged into `current` (the editor's
// document as it stands) and read back.
feature::FilesCfg ImportPreviousFiles(boost::json::value current,
                                      const boost::json::value& document);

// ---- HTTP requests ----

inline constexpr char kHttpKind[] = "SH";

// What a save with validation does with the endpoint row.
enum class HttpEndpointCheck {
  kOk,                // an endpoint is chosen
  kWarnNoEndpoints,   // the server has none: warn, save an empty endpoint
  kChooseEndpoint,    // the server has some, none chosen (a deleted one included): refuse
};
HttpEndpointCheck CheckHttpEndpoint(bool has_endpoints, bool chosen);
// The index of `endpoint` among `names`, -1 when it is not there (deleted since).
int HttpEndpointIndex(const std::vector<std::string>& names, const std::string& endpoint);

feature::HttpCfg ReadHttpDocument(const boost::json::value& document);
boost::json::value WriteHttpDocument(const feature::Cfg& cfg,
                                     const feature::HttpExporterCfg& exp);

// ---- program ----

inline constexpr char kProcKind[] = "EC";
inline constexpr std::int64_t kProcTimeoutMs = 10000;

// The texts of the program rows.
struct ProcRows {
  std::string file;
  std::string work_dir;
  std::string account;  // "DOMAIN\user", "user@domain" or "user"
  std::string password;
  std::string success_exit;  // as typed
};

// The rows a stored record shows: the account joined from user and domain.
ProcRows ProcRowsOf(const feature::ProcExporterCfg& exp);
// The record the rows save: the account in "username" with domain "", the success exit as
// typed, the fixed timeout.
feature::ProcExporterCfg ProcExporterOf(const ProcRows& rows, std::vector<FmtPart> parameters);

feature::ProcCfg ReadProcDocument(const boost::json::value& document);
boost::json::value WriteProcDocument(const feature::Cfg& cfg,
                                     const feature::ProcExporterCfg& exp);

// True when the run-as password is a password in clear: not empty, not one "%name%" secret
// reference and not the mask the server shows other roles in place of the stored one.
bool IsClearProcPassword(std::string_view password);

// The name of the secret that keeps the run-as password of feature `feature_name`:
// "PWD_PROC_" and the name made a store name (other bytes "_"), with "_n" when taken.
std::string ProcPasswordSecretName(std::string_view feature_name,
                                   const std::vector<std::string>& taken);

// ---- database (ODBC) ----

inline constexpr char kOdbcKind[] = "EO";
inline constexpr char kOdbcPreviousKey[] = "destination_db";
inline constexpr std::int32_t kPerTransactionMin = 0;  // 0: no transactions
inline constexpr std::int32_t kPerTransactionMax = 1000000;

// A typed number of messages per transaction, clamped into its range. A loaded number is shown
// and written back as stored.
std::int32_t ClampPerTransaction(std::int64_t typed);
// True when a command part has a non-empty SQL text.
bool HasOdbcCommand(const std::vector<FmtPart>& commands);

feature::OdbcCfg ReadOdbcDocument(const boost::json::value& document);
boost::json::value WriteOdbcDocument(const feature::Cfg& cfg,
                                     const feature::OdbcExporterCfg& exp);
// The previous version's database forwarder of `document` merged into `current` and read back.
feature::OdbcCfg ImportPreviousOdbc(boost::json::value current,
                                    const boost::json::value& document);

// What the connection-string builder's picker chose: a data source or a driver (the other
// empty), and further attributes as typed ("Database=/srv/logs.db;UID=app").
struct OdbcPick {
  std::string data_source;
  std::string driver;
  std::string attributes;
};
// The connection string tried for a pick: "DSN=name" or "DRIVER={name}", then the attributes,
// each part ended by ";". A value with ";", "{", "}" or "=" in it, or with outer spaces, is
// braced ("}" doubled) so it cannot add keys. Empty when nothing is picked.
std::string ComposeOdbcConnectionString(const OdbcPick& pick);

// What the server shows a role other than Administrator in place of a credential.
inline constexpr std::string_view kOdbcCredentialMask = "********";

// The value of the first PWD= or Password= item (name in any case, blanks around it allowed)
// of an ODBC connection string that holds a password in clear: not empty, not one "%name%"
// secret reference and not the server's mask. Where the value stands, a braced value with its
// braces.
struct OdbcClearPassword {
  std::size_t start = 0;
  std::size_t size = 0;
};
std::optional<OdbcClearPassword> FindOdbcClearPassword(std::string_view connection_string);

// The name of the secret that keeps the connection-string password of feature `feature_name`:
// "PWD_ODBC_" and the name made a store name (other bytes "_"), with "_n" when taken.
std::string OdbcPasswordSecretName(std::string_view feature_name,
                                   const std::vector<std::string>& taken);

}  // namespace sets
