#pragma once
// The console's interfaces: every console area does its work through one of these, taken from
// the application object. Each holds pure virtual operations only; ManagerImpl implements all
// of them (IFormatter lives with its implementation in Manager/common/formatter.h).
//
// Conventions shared by every operation:
// - Failures are error codes in boost::system::result; boolean queries answer plain bool.
// - In remote mode an operation is one management API request on the resource its comment
//   names; in local mode it works on the server's files, services or the storage index, where
//   the mode allows; otherwise it fails with the generic error 22 (invalid argument).
// - A polled list takes the change counter of the caller's copy and returns the current one;
//   an unchanged counter leaves the vector empty.
// - Permission queries ask OPTIONS on the item's resource (GET 0x04, DELETE 0x02, POST 0x10,
//   PUT 0x20); "may edit" means POST, PUT and DELETE are all allowed. Without a connection they
//   answer false.
// - Texts are UTF-8; the windows convert at their boundary.
// All operations run on the UI thread, except IManager::CheckUpdates (the update-check thread).

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Manager/common/formatter.h"
#include "Manager/common/log_line.h"
#include "core/core_certificates.h"
#include "email/smtp_profile.h"
#include "features/feature_cfg.h"
#include "features/http_endpoint.h"
#include "options/layout.h"
#include "options/preset.h"
#include "options/request.h"
#include "options/tab.h"
#include "report/report_request.h"
#include "report/template.h"
#include "storage/grid_message.h"
#include "storage/blob_header.h"
#include "storage/context_cfg.h"
#include "storage/group.h"
#include "storage/originator.h"
#include "storage/parser.h"
#include "storage/storage_stats.h"
#include "users_db/user.h"

namespace date {
class time_zone;
}

namespace console {

template <class T>
using Result = boost::system::result<T>;
using Names = std::vector<std::string>;
using Counter = std::int64_t;
using ItemId = std::int64_t;

}  // namespace console

// View layouts: named items of kind "view-layout".
class IViewLayouts {
 public:
  virtual ~IViewLayouts() = default;
  virtual bool GetViewLayoutAccess() = 0;
  virtual console::Result<void> AddViewLayout(const view::Layout& layout) = 0;
  virtual console::Result<void> EditViewLayout(const view::Layout& layout) = 0;
  virtual console::Result<void> DeleteViewLayout(const std::string& name) = 0;
  virtual console::Result<view::Layout> LoadViewLayout(const std::string& name) = 0;
  virtual console::Result<console::Counter> LoadViewLayouts(console::Counter known,
                                                            std::vector<view::Layout>& out) = 0;
  virtual console::Result<console::Names> EnumViewLayoutNames() = 0;
  virtual console::Result<console::Names> EnumInstalledViewLayoutNames() = 0;
  virtual console::Result<view::Layout> LoadInstalledViewLayout(const std::string& name) = 0;
};

// Stored viewer tabs and the last view request.
class IViewTabs {
 public:
  virtual ~IViewTabs() = default;
  virtual console::Result<console::ItemId> NewTab(const view::Tab& tab) = 0;
  virtual console::Result<void> EditTab(const view::Tab& tab) = 0;
  virtual console::Result<void> DeleteTab(console::ItemId id) = 0;
  virtual console::Result<std::vector<view::Tab>> LoadTabs() = 0;
  virtual std::optional<view::Tab> LoadLastRequest() = 0;
  virtual void SaveLastRequest(const view::Tab& tab) = 0;
  virtual std::string MakeUniqueTabName(const std::string& name) = 0;
  virtual void OpenNewTab(const view::Tab& tab) = 0;
};

// Syslog parsers.
class IParsers {
 public:
  virtual ~IParsers() = default;
  virtual bool CanEditParsers() = 0;
  virtual console::Result<console::ItemId> AddParser(const strg::Parser& parser) = 0;
  virtual console::Result<void> EditParser(const strg::Parser& parser) = 0;
  virtual console::Result<void> DeleteParser(console::ItemId id) = 0;
  virtual console::Result<strg::Parser> LoadParser(console::ItemId id) = 0;
  virtual console::Result<std::map<console::ItemId, std::string>> EnumParserNames() = 0;
  virtual console::Result<console::Counter> EnumParsersInUse(
      console::Counter known, std::map<console::ItemId, std::int32_t>& use) = 0;
  virtual console::Result<console::Counter> LoadParsers(console::Counter known,
                                                        std::vector<strg::Parser>& out) = 0;
  virtual console::Result<console::Names> EnumInstalledParserNames() = 0;
  virtual console::Result<void> LoadInstalledParsers() = 0;
  virtual console::Result<strg::Parser> LoadInstalledParser(const std::string& name) = 0;
  virtual console::Result<void> SetDefaultParser(console::ItemId id) = 0;
  virtual console::Result<console::ItemId> GetDefaultParser() = 0;
  virtual console::Result<std::string> ParseMessage(const strg::Parser& parser,
                                                    const std::string& sample) = 0;
  virtual console::Result<std::string> ExtractFields(const std::string& extractor,
                                                     const std::string& sample) = 0;
};

class IOriginators {
 public:
  virtual ~IOriginators() = default;
  virtual bool CanEditOriginators() = 0;
  virtual console::Result<console::ItemId> AddOriginator(const strg::Originator& originator) = 0;
  virtual console::Result<void> EditOriginator(const strg::Originator& originator) = 0;
  virtual console::Result<void> SetParserForOriginators(
      console::ItemId parser_id, const std::vector<console::ItemId>& originators) = 0;
  virtual console::Result<void> EnableOriginators(
      bool enabled, const std::vector<console::ItemId>& originators) = 0;
  virtual console::Result<void> DeleteOriginator(console::ItemId index) = 0;
  virtual console::Result<console::Counter> LoadOriginators(console::Counter known,
                                                            std::vector<strg::Originator>& out) = 0;
  virtual console::Result<console::Counter> EnumOrigIdNames(
      console::Counter known, std::vector<strg::OriginatorIdName>& out) = 0;
};

// Originator groups.
class IGroups {
 public:
  virtual ~IGroups() = default;
  virtual bool CanEditGroups() = 0;
  virtual console::Result<console::ItemId> AddGroup(const strg::Group& group) = 0;
  virtual console::Result<void> EditGroup(const strg::Group& group) = 0;
  virtual console::Result<void> DeleteGroup(console::ItemId id) = 0;
  virtual console::Result<console::Counter> LoadGroups(console::Counter known,
                                                       std::vector<strg::Group>& out) = 0;
  virtual console::Result<console::Names> EnumGroupNames() = 0;
};

class IStorageStructure {
 public:
  virtual ~IStorageStructure() = default;
  virtual console::Result<console::Counter> EnumStorageFiles(console::Counter known,
                                                             std::vector<strg::HourSize>& out) = 0;
  virtual console::Result<std::vector<strg::HourCounters>> GetCountersForHours(
      const std::vector<std::int32_t>& hours) = 0;
  virtual console::Result<std::vector<strg::HourRangeCounters>> GetCountersForHours2(
      const std::vector<std::int32_t>& hours) = 0;
};

// View presets: named items of kind "view-preset".
class IViewPresets {
 public:
  virtual ~IViewPresets() = default;
  virtual bool GetViewPresetAccess() = 0;
  virtual console::Result<void> AddViewPreset(const view::Preset& preset) = 0;
  virtual console::Result<void> EditViewPreset(const view::Preset& preset) = 0;
  virtual console::Result<void> DeleteViewPreset(const std::string& name) = 0;
  virtual console::Result<console::Counter> LoadViewPresets(console::Counter known,
                                                            std::vector<view::Preset>& out) = 0;
  virtual console::Result<console::Names> EnumViewPresetNames() = 0;
  virtual console::Result<view::Preset> LoadViewPreset(const std::string& name) = 0;
};

class IServerFeatures {
 public:
  virtual ~IServerFeatures() = default;
  virtual bool CanEditFeatures() = 0;
  virtual bool CanSuspendFeatures() = 0;
  virtual console::Result<console::ItemId> AddFeature(const boost::json::value& feature) = 0;
  virtual console::Result<void> EditFeature(console::ItemId id,
                                            const boost::json::value& feature) = 0;
  virtual console::Result<void> DeleteFeature(console::ItemId id) = 0;
  virtual console::Result<void> EnumFeatures(std::map<console::ItemId, feature::Cfg>& out) = 0;
  virtual console::Result<boost::json::value> LoadFeature(console::ItemId id) = 0;
  virtual console::Result<void> SuspendFeature(console::ItemId id) = 0;
  // `from`: "YYYY-MM-DDTHH:MM:SS" (UTC), the first message time to export again; an empty text
  // drops the saved position (the feature starts at the current time); none keeps the state.
  virtual console::Result<void> ResumeFeature(console::ItemId id,
                                              std::optional<std::string> from) = 0;
  virtual console::Result<boost::json::value> GetFeatureState(console::ItemId id) = 0;
};

// Collector configuration, service and TLS allow-lists.
class ICollector {
 public:
  virtual ~ICollector() = default;
  virtual bool CanEditCollectorConfig() = 0;
  virtual bool CanControlCollector() = 0;
  virtual console::Result<boost::json::value> LoadCollectorConfig() = 0;
  virtual console::Result<void> SaveCollectorConfig(const boost::json::value& config) = 0;
  virtual console::Result<bool> IsCollectorRunning() = 0;
  virtual console::Result<void> SetCollectorRunning(bool run) = 0;
  virtual console::Result<bool> IsCollectorStartupManual() = 0;
  virtual console::Result<void> SetCollectorStartupManual(const std::string& start_type) = 0;
  virtual console::Result<console::Counter> EnumCollectorLogs(console::Counter known,
                                                              std::vector<std::int64_t>& days) = 0;
  virtual console::Result<std::int64_t> LoadCollectorLog(std::vector<logs::Record>& out,
                                                         std::int64_t day, std::int64_t offset) = 0;
  virtual std::string GetCollectorLogTitle() = 0;
  // `allowed`: the allowed list (else the known one); `count`: only the number of entries.
  virtual console::Result<boost::json::value> GetTlsFingerprints(bool allowed,
                                                                 const std::string& address,
                                                                 std::uint16_t port,
                                                                 bool count) = 0;
  // `text`: the whole list file, one entry a line.
  virtual console::Result<void> SetAllowedTlsFingerprints(const std::string& address,
                                                          std::uint16_t port,
                                                          const std::string& text) = 0;
  virtual console::Result<void> ClearKnownTlsFingerprints(const std::string& address,
                                                          std::uint16_t port) = 0;
  virtual console::Result<boost::json::value> GetTlsNames(bool allowed, const std::string& address,
                                                          std::uint16_t port, bool count) = 0;
  virtual console::Result<void> SetAllowedTlsNames(const std::string& address, std::uint16_t port,
                                                   const std::string& text) = 0;
  virtual console::Result<void> ClearKnownTlsNames(const std::string& address,
                                                   std::uint16_t port) = 0;
};

// Server administration.
class IServer {
 public:
  struct StorageLimits {
    std::int64_t keep_hours = 0;
    std::int64_t keep_gb = 0;
  };

  virtual ~IServer() = default;
  virtual bool CanEditServerConfig() = 0;
  virtual bool CanSendTestEmail() = 0;
  virtual bool CanSendTestHttpRequest() = 0;
  // Both services' status; the copy kept for GetLastStatus.
  virtual console::Result<boost::json::value> GetStatus() = 0;
  // The status GetStatus read last; an empty object before and after a session.
  virtual const boost::json::value& GetLastStatus() = 0;
  // GetStatus for a thread of its own: the function owns what it needs (a fork of the remote
  // connection, or the status files' places) and may run while the session goes on and after
  // it ended. A connection error it returns has not ended the session, and what it reads is
  // not kept: the caller hands a success to KeepStatus on the session's thread. Null when the
  // status cannot be read that way.
  using StatusReader = std::function<console::Result<boost::json::value>()>;
  virtual StatusReader MakeStatusReader() { return {}; }
  // Keeps a status a StatusReader read as the one GetLastStatus returns.
  virtual void KeepStatus(const boost::json::value& /*status*/) {}
  virtual console::Result<boost::json::value> LoadServerConfig() = 0;
  virtual console::Result<void> SaveServerConfig(const boost::json::value& config) = 0;
  virtual console::Result<std::string> StartTestEmail(const SmtpProfile& profile,
                                                      const std::string& recipient) = 0;
  virtual console::Result<console::Names> EnumSmtpProfiles() = 0;
  virtual console::Result<console::Names> EnumHttpEndpoints() = 0;
  // `resource`: the path of the request on the endpoint's server.
  virtual console::Result<std::string> StartTestHttpRequest(const HttpEndpoint& endpoint,
                                                            const std::string& resource,
                                                            const std::string& body) = 0;
  // The job's state as the server reports it.
  virtual console::Result<boost::json::value> GetTestResult(const std::string& job_id) = 0;
  virtual console::Result<console::Counter> EnumServerLogs(console::Counter known,
                                                           std::vector<std::int64_t>& days) = 0;
  virtual console::Result<std::int64_t> LoadServerLog(std::vector<logs::Record>& out,
                                                      std::int64_t day, std::int64_t offset) = 0;
  virtual console::Result<void> AddSecret(const std::string& name, const std::string& description,
                                          const std::string& value) = 0;
  virtual console::Result<void> DeleteSecret(const std::string& name) = 0;
  virtual console::Result<std::vector<std::pair<std::string, std::string>>> EnumSecrets(
      bool with_descriptions) = 0;
  virtual bool CanEditSecrets() = 0;
  // The certificate's PEM text and its private key's, stored as one entry named `name`.
  virtual console::Result<void> AddCertificateWithKey(const std::string& name,
                                                      const std::string& certificate,
                                                      const std::string& key) = 0;
  // A trusted CA certificate (no key).
  virtual console::Result<void> AddCertificate(const std::string& name,
                                               const std::string& certificate) = 0;
  virtual console::Result<void> DeleteCertificate(const std::string& name) = 0;
  virtual console::Result<std::vector<core::CertificateInfo>> EnumCertificates() = 0;
  virtual console::Result<std::string> GetPublicCertificatePem(const std::string& name) = 0;
  virtual bool CanEditCertificates() = 0;
  virtual console::Result<std::filesystem::path> GetStorageDir() = 0;
  virtual console::Result<void> SetStorageDir(const std::filesystem::path& folder) = 0;
  virtual bool CanSetStorageDir() = 0;
  virtual console::Result<StorageLimits> GetStorageLimits() = 0;
  // `keep_hours` 1 to 876000, `keep_gb` 1 to 1000000.
  virtual console::Result<void> SetStorageLimits(std::int64_t keep_hours,
                                                 std::int64_t keep_gb) = 0;
  virtual bool CanEditStorageLimits() = 0;
};

// Custom names and named blobs.
class IStorageExtra {
 public:
  virtual ~IStorageExtra() = default;
  // `type`: "Facilities" or "Severities".
  virtual console::Result<console::Names> GetCustomNames(const std::string& type) = 0;
  virtual console::Result<void> SetCustomNames(const std::string& type,
                                               const console::Names& names) = 0;
  virtual bool GetCustomNamesAccess() = 0;
  // `kind`: "FC", "FD" or "FL".
  virtual bool GetNamedBlobAccess(const std::string& kind) = 0;
  virtual console::Result<console::Names> EnumNamedBlobNames(const std::string& kind) = 0;
  virtual console::Result<console::Counter> EnumNamedBlobs(const std::string& kind,
                                                           console::Counter known,
                                                           std::vector<strg::BlobHeader>& out) = 0;
  virtual console::Result<std::vector<strg::BlobHeader>> EnumInstalledNamedBlobs(
      const std::string& kind) = 0;
  virtual console::Result<std::string> LoadNamedBlob(const std::string& kind,
                                                     const std::string& name) = 0;
  virtual console::Result<std::string> LoadInstalledNamedBlob(const std::string& kind,
                                                              const std::string& name) = 0;
  virtual console::Result<void> AddNamedBlob(const std::string& kind,
                                             const strg::BlobHeader& header,
                                             const std::string& content) = 0;
  virtual console::Result<void> EditNamedBlob(const std::string& kind,
                                              const strg::BlobHeader& header,
                                              const std::string& content) = 0;
  virtual console::Result<void> DeleteNamedBlob(const std::string& kind,
                                                const std::string& name) = 0;
};

class IStorageViewer {
 public:
  virtual ~IStorageViewer() = default;
  // Appends one page of rows; the result is the time (microseconds since 1970 UTC) up to which
  // the storage was read.
  virtual console::Result<std::int64_t> ReadMessages(const view::Request& request,
                                                     std::vector<strg::GridMessage>& rows) = 0;
  virtual console::Result<std::string> FormatMessageDetails(
      std::int64_t message_id, const strg::ContextCfg& context,
      const std::vector<view::Layout::DetailsPart>& parts) = 0;
};

class IReportTemplates {
 public:
  virtual ~IReportTemplates() = default;
  virtual bool GetReportTemplateAccess() = 0;
  virtual console::Result<void> AddReportTemplate(const report::Template& report_template) = 0;
  virtual console::Result<void> EditReportTemplate(const report::Template& report_template) = 0;
  virtual console::Result<void> DeleteReportTemplate(const std::string& name) = 0;
  virtual console::Result<report::Template> LoadReportTemplate(const std::string& name) = 0;
  virtual console::Result<console::Counter> LoadReportTemplates(
      console::Counter known, std::vector<report::Template>& out) = 0;
  virtual console::Result<console::Names> EnumReportTemplateNames() = 0;
  virtual console::Result<console::Names> EnumInstalledReportTemplateNames() = 0;
  // Error 2 when no installed template has the name.
  virtual console::Result<report::Template> LoadInstalledReportTemplate(
      const std::string& name) = 0;
};

class IReports {
 public:
  struct Access {
    bool can_delete = false;
    bool can_modify = false;
    bool can_schedule = false;
  };

  virtual ~IReports() = default;
  virtual console::Result<console::Counter> LoadReportRecords(console::Counter known,
                                                              std::int32_t days,
                                                              std::vector<report::Record>& out) = 0;
  // LoadReportRecords for a thread of its own: the function owns what it needs (a fork of the
  // remote connection, or a handle of its own on reports.db) and may run while the session goes
  // on and after it ended. A connection error it returns has not ended the session. Null when
  // the history cannot be loaded that way.
  using RecordsLoader = std::function<console::Result<console::Counter>(
      console::Counter known, std::int32_t days, std::vector<report::Record>& out)>;
  virtual RecordsLoader MakeReportRecordsLoader() { return {}; }
  // The record's time key (milliseconds since 1970 UTC).
  virtual console::Result<std::int64_t> ScheduleReport(const report::Request& request) = 0;
  virtual console::Result<std::int64_t> ModifyReport(std::int64_t tm,
                                                     const report::Request& request) = 0;
  virtual console::Result<void> CancelReport(std::int64_t tm) = 0;
  // `delete_file`: also delete the report's output file.
  virtual console::Result<void> DeleteReport(std::int64_t tm, bool delete_file) = 0;
  virtual console::Result<void> OpenReport(std::int64_t tm, const std::filesystem::path& path) = 0;
  virtual console::Result<std::filesystem::path> GenerateReport(const report::Request& request) = 0;
  virtual Access GetReportAccess() = 0;
};

// The file path in a report row's info text (UTF-8), for IReports::OpenReport; the generic
// error 22 for text that is not UTF-8 or holds a NUL.
console::Result<std::filesystem::path> ReportFilePath(const std::string& info);

// Connection state, preferences, settings, help and updates.
class IManager {
 public:
  virtual ~IManager() = default;
  virtual bool IsServerInstalled() = 0;
  virtual bool IsDisconnected() = 0;
  virtual bool IsStorageFolder() = 0;
  virtual bool IsServerStopped() = 0;
  virtual bool IsLocal() = 0;
  virtual bool IsRemote() = 0;
  virtual bool IsConnected() = 0;
  virtual bool IsOnline() = 0;
  virtual bool IsElevated() = 0;
  virtual bool IsStorageOpen() = 0;
  virtual bool CanReadMessages() = 0;
  virtual std::string GetServerHost() = 0;
  virtual std::string GetUserRole() = 0;
  virtual std::string GetRoleDisplayName(const std::string& role) = 0;
  virtual std::filesystem::path GetStoragePath() = 0;
  virtual boost::json::value GetPreference(const std::string& name) = 0;
  virtual console::Result<void> SetPreference(const std::string& name,
                                              const boost::json::value& value) = 0;
  // `window` names the window within the key (the windows pass their own name).
  virtual void SaveWindowSplit(const std::string& key, const std::string& window, double ratio) = 0;
  virtual void SaveWindowSize(const std::string& key, const std::string& window,
                              const std::string& extra) = 0;
  virtual void LoadWindowSplit(const std::string& key, const std::string& window,
                               double& ratio) = 0;
  virtual std::string LoadWindowSize(const std::string& key, const std::string& window) = 0;
  // Opens the help of the topic: the user guide's page, else the topic's link on the web
  // service. An error when no browser or opener could be started, `errc::not_supported` when
  // neither a user guide nor the web service is set.
  virtual console::Result<void> ShowHelp(const std::string& topic) = 0;
  virtual std::string GetUserGuideFolder() = 0;
  virtual void OpenWebLink(const std::string& topic) = 0;
  virtual void RunProgram(const std::filesystem::path& path, const std::string& arguments) = 0;
  virtual const date::time_zone* GetTimeZone() = 0;
  virtual std::string GetServerVersion() = 0;
  virtual console::Result<boost::json::value> CheckUpdates(bool detailed) = 0;
  virtual boost::json::object GetSettings() = 0;
  virtual console::Result<void> SetSettings(const boost::json::object& settings) = 0;
  virtual console::Result<void> GetSupportData(const std::filesystem::path& zip_file,
                                               const std::string& description) = 0;
};

// Server user accounts.
class IUsers {
 public:
  virtual ~IUsers() = default;
  virtual bool CanEditUsers() = 0;
  virtual bool CanEditSelf() = 0;
  virtual bool AnyUsersExist() = 0;
  virtual console::Result<void> AddUser(const users::User& user, const std::string& password) = 0;
  // An empty password keeps the stored one; `self`: the session user's own account ("self"),
  // where a new password needs the current one in `old_password`.
  virtual console::Result<void> EditUser(const users::User& user, const std::string& password,
                                         bool self, const std::string& old_password = {}) = 0;
  virtual console::Result<void> DeleteUser(const std::string& name) = 0;
  // Fills `out`; `self_index`: the session user's position in it, when there. True when the
  // session user may not list the accounts and `out` holds their own account only.
  virtual console::Result<bool> LoadUsers(std::vector<users::User>& out,
                                          std::optional<std::uint64_t>& self_index) = 0;
};
