#pragma once
// ManagerImpl: the console's session (console::Session) and the implementation of all
// seventeen interfaces, without any window. The application object owns one and hands out its
// interfaces; windows never see this class. An interface may be implemented by a class of its
// own (XxxImpl over the Session) that ManagerImpl derives from. Every operation follows one rule: in remote mode it is a management API request
// through the remote connection; in local mode it runs the server's own routines on the data
// folder, the storage index (which locks itself, shared for reads) or the service manager;
// otherwise it fails with the generic error 22. Operations whose work is not built yet fail
// with the same error 22 in every mode: none pretends to succeed.
//
// Members change only on the UI thread; IManager::CheckUpdates may run on another thread and
// touches none of them.

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/formatter.h"
#include "Manager/shell/collector_impl.h"
#include "Manager/shell/connection.h"
#include "Manager/shell/desktop_hooks.h"
#include "Manager/shell/groups_impl.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/originators_impl.h"
#include "Manager/shell/parsers_impl.h"
#include "Manager/shell/server_features_impl.h"
#include "Manager/shell/server_impl.h"
#include "Manager/shell/session.h"
#include "Manager/shell/storage_structure_impl.h"
#include "Manager/shell/storage_viewer_impl.h"
#include "Manager/shell/users_impl.h"
#include "Manager/shell/view_tabs_impl.h"
#include "report/records.h"
#include "storage/index.h"


class ManagerImpl final : public console::Session,
                          public IViewLayouts,
                          public ViewTabsImpl,
                          public ParsersImpl,
                          public OriginatorsImpl,
                          public GroupsImpl,
                          public StorageStructureImpl,
                          public IViewPresets,
                          public ServerFeaturesImpl,
                          public CollectorImpl,
                          public ServerImpl,
                          public IStorageExtra,
                          public StorageViewerImpl,
                          public IReportTemplates,
                          public IReports,
                          public IManager,
                          public IFormatter,
                          public UsersImpl {
 public:
  template <class T>
  using Result = console::Result<T>;
  using Names = console::Names;
  using Counter = console::Counter;
  using ItemId = console::ItemId;

  // The service name of the server on this machine.
  static constexpr char kServerService[] = "Brd7Server";

  ManagerImpl();
  ~ManagerImpl() override;
  ManagerImpl(const ManagerImpl&) = delete;
  ManagerImpl& operator=(const ManagerImpl&) = delete;


  // Start-up facts, set once.
  void SetServerInstalled(bool installed) { server_installed_ = installed; }
  void SetElevated(bool elevated) { elevated_ = elevated; }
  void SetNoSelfElevate(bool value) { no_self_elevate_ = value; }
  bool NoSelfElevate() const { return no_self_elevate_; }
  void SetFormats(DateTimeFormats formats);
  // The session zone: the system's current zone (or "Etc/UTC") while not connected remotely.
  void SetTimeZone(const date::time_zone* zone, std::string name);

  // The connection transitions without their windows; what they show is added to `notices`
  // (see connection.h). Each leaves the session in a defined mode.
  // Starts the server's service unless it runs and waits for it to run (1460 after 60 s);
  // the service manager's result (1060 when it is not installed).
  boost::system::error_code StartLocalServer();
  // Local (the server's service runs) in two steps: EnterLocal reads the storage folder from
  // storage.config.json (unreadable: no connection), enters local mode, takes the service
  // program's version and opens the server's reports.db (when it does not open, local mode
  // goes on without it); OpenLocalStorage opens the folder's index (the current version's
  // only; an empty folder opens nothing; a failure leaves local mode without storage).
  Result<std::filesystem::path> EnterLocal(console::Notices* notices = nullptr);
  Result<void> OpenLocalStorage(const std::filesystem::path& folder,
                                console::Notices* notices = nullptr);
  // Both steps; the error of storage.config.json or of the index.
  Result<void> AttachLocal(console::Notices* notices = nullptr);
  // Remote in two steps: ConnectRemote ends any earlier connection and logs in (the mode stays
  // none); StartRemoteSession takes the server's zone and version ("general") and the current
  // role ("self") and enters remote mode. A zone that cannot be had ends the API session.
  Result<void> ConnectRemote(const ConnProps& props);
  Result<void> StartRemoteSession(console::Notices* notices = nullptr);
  // Both steps.
  Result<void> AttachRemote(const ConnProps& props, console::Notices* notices = nullptr);
  // Storage folder: opens the folder's index for viewing (a previous-version index too); tells
  // when it is read-only. A folder that does not open leaves the mode as it was.
  Result<void> AttachStorageFolder(const std::filesystem::path& folder,
                                   console::Notices* notices = nullptr);
  // After the local storage folder changed: closes the index and opens the configured one.
  Result<void> ReopenStorage(console::Notices* notices = nullptr);
  // Back to no connection: closes the API session, the index and reports.db, clears the role,
  // the server version, the server configuration cache, the custom names and the installed-item
  // caches, and restores the machine's zone (else UTC). False when no zone could be set: the
  // console cannot go on.
  bool Detach(console::Notices* notices = nullptr);

  int ExitCode() const { return exit_code_; }
  void SetExitCode(int code) { exit_code_ = code; }
  std::thread& UpdateThread() { return update_thread_; }
  // The name caches the formatter shows: 8 severity and 24 facility names, the stored custom
  // names over the built-in ones once IStorageExtra::GetCustomNames read them, empty texts
  // after a disconnect.
  const std::vector<std::string>& CustomSeverityNames() const { return severity_names_; }
  const std::vector<std::string>& CustomFacilityNames() const { return facility_names_; }
  void SetUserGuideFolder(std::string folder) { user_guide_folder_ = std::move(folder); }
  void SetWebBrowser(std::string program) { web_browser_ = std::move(program); }
  void SetHelpKeywords(std::map<std::string, std::string> keywords) {
    help_keywords_ = std::move(keywords);
  }
  // The user guide and the browser from manager.json ("user_guide": the guide's folder, whose
  // "keywords.json" maps help topics to pages; "web_browser": the program that opens pages).
  // True when a usable local guide was found.
  bool InitUserGuide();
  void SetDesktopHooks(DesktopHooks hooks) { desktop_hooks_ = std::move(hooks); }
  // The time one slice of an on-demand report may read the storage (750 ms).
  void SetReportSliceLimit(std::chrono::steady_clock::duration limit) {
    report_slice_limit_ = limit;
  }

  // Hands a report file to open_document, or for a kind the desktop might run names it in the
  // error box instead.
  void OpenReportFile(const std::filesystem::path& file);

 private:
  // IViewLayouts.
  bool GetViewLayoutAccess() override;
  Result<void> AddViewLayout(const view::Layout& layout) override;
  Result<void> EditViewLayout(const view::Layout& layout) override;
  Result<void> DeleteViewLayout(const std::string& name) override;
  Result<view::Layout> LoadViewLayout(const std::string& name) override;
  Result<Counter> LoadViewLayouts(Counter known, std::vector<view::Layout>& out) override;
  Result<Names> EnumViewLayoutNames() override;
  Result<Names> EnumInstalledViewLayoutNames() override;
  Result<view::Layout> LoadInstalledViewLayout(const std::string& name) override;
  // IViewPresets.
  bool GetViewPresetAccess() override;
  Result<void> AddViewPreset(const view::Preset& preset) override;
  Result<void> EditViewPreset(const view::Preset& preset) override;
  Result<void> DeleteViewPreset(const std::string& name) override;
  Result<Counter> LoadViewPresets(Counter known, std::vector<view::Preset>& out) override;
  Result<Names> EnumViewPresetNames() override;
  Result<view::Preset> LoadViewPreset(const std::string& name) override;
  // IServer: the server log (the rest is ServerImpl's).
  Result<Counter> EnumServerLogs(Counter known, std::vector<std::int64_t>& days) override;
  Result<std::int64_t> LoadServerLog(std::vector<logs::Record>& out, std::int64_t day,
                                     std::int64_t offset) override;
  // IStorageExtra.
  Result<Names> GetCustomNames(const std::string& type) override;
  Result<void> SetCustomNames(const std::string& type, const Names& names) override;
  bool GetCustomNamesAccess() override;
  bool GetNamedBlobAccess(const std::string& kind) override;
  Result<Names> EnumNamedBlobNames(const std::string& kind) override;
  Result<Counter> EnumNamedBlobs(const std::string& kind, Counter known,
                                 std::vector<strg::BlobHeader>& out) override;
  Result<std::vector<strg::BlobHeader>> EnumInstalledNamedBlobs(const std::string& kind) override;
  Result<std::string> LoadNamedBlob(const std::string& kind, const std::string& name) override;
  Result<std::string> LoadInstalledNamedBlob(const std::string& kind,
                                             const std::string& name) override;
  Result<void> AddNamedBlob(const std::string& kind, const strg::BlobHeader& header,
                            const std::string& content) override;
  Result<void> EditNamedBlob(const std::string& kind, const strg::BlobHeader& header,
                             const std::string& content) override;
  Result<void> DeleteNamedBlob(const std::string& kind, const std::string& name) override;
  // IReportTemplates.
  bool GetReportTemplateAccess() override;
  Result<void> AddReportTemplate(const report::Template& report_template) override;
  Result<void> EditReportTemplate(const report::Template& report_template) override;
  Result<void> DeleteReportTemplate(const std::string& name) override;
  Result<report::Template> LoadReportTemplate(const std::string& name) override;
  Result<Counter> LoadReportTemplates(Counter known, std::vector<report::Template>& out) override;
  Result<Names> EnumReportTemplateNames() override;
  Result<Names> EnumInstalledReportTemplateNames() override;
  Result<report::Template> LoadInstalledReportTemplate(const std::string& name) override;
  // IReports.
  Result<Counter> LoadReportRecords(Counter known, std::int32_t days,
                                    std::vector<report::Record>& out) override;
  RecordsLoader MakeReportRecordsLoader() override;
  Result<std::int64_t> ScheduleReport(const report::Request& request) override;
  Result<std::int64_t> ModifyReport(std::int64_t tm, const report::Request& request) override;
  Result<void> CancelReport(std::int64_t tm) override;
  Result<void> DeleteReport(std::int64_t tm, bool delete_file) override;
  Result<void> OpenReport(std::int64_t tm, const std::filesystem::path& path) override;
  Result<std::filesystem::path> GenerateReport(const report::Request& request) override;
  IReports::Access GetReportAccess() override;
  // IManager.
  bool IsServerInstalled() override;
  bool IsDisconnected() override;
  bool IsStorageFolder() override;
  bool IsServerStopped() override;
  bool IsLocal() override;
  bool IsRemote() override;
  bool IsConnected() override;
  bool IsOnline() override;
  bool IsElevated() override;
  bool IsStorageOpen() override;
  bool CanReadMessages() override;
  std::string GetServerHost() override;
  std::string GetUserRole() override;
  std::string GetRoleDisplayName(const std::string& role) override;
  std::filesystem::path GetStoragePath() override;
  boost::json::value GetPreference(const std::string& name) override;
  Result<void> SetPreference(const std::string& name, const boost::json::value& value) override;
  void SaveWindowSplit(const std::string& key, const std::string& window, double ratio) override;
  void SaveWindowSize(const std::string& key, const std::string& window,
                      const std::string& extra) override;
  void LoadWindowSplit(const std::string& key, const std::string& window, double& ratio) override;
  std::string LoadWindowSize(const std::string& key, const std::string& window) override;
  console::Result<void> ShowHelp(const std::string& topic) override;
  std::string GetUserGuideFolder() override;
  void OpenWebLink(const std::string& topic) override;
  void RunProgram(const std::filesystem::path& path, const std::string& arguments) override;
  const date::time_zone* GetTimeZone() override;
  std::string GetServerVersion() override;
  Result<boost::json::value> CheckUpdates(bool detailed) override;
  boost::json::object GetSettings() override;
  Result<void> SetSettings(const boost::json::object& settings) override;
  Result<void> GetSupportData(const std::filesystem::path& zip_file,
                              const std::string& description) override;
  // IFormatter.
  std::string FormatNumber(std::int64_t value) const override;
  std::string FormatLongDate(std::int64_t local_seconds) const override;
  std::string FormatLongDateZ(std::int64_t utc_seconds) const override;
  std::string FormatShortDate(std::int64_t local_seconds) const override;
  std::string FormatShortDateZ(std::int64_t utc_seconds) const override;
  std::string FormatLongTime(std::int64_t local_seconds) const override;
  std::string FormatLongTimeZ(std::int64_t utc_seconds) const override;
  std::string FormatShortTime(std::int64_t local_seconds) const override;
  std::string FormatShortTimeZ(std::int64_t utc_seconds) const override;
  std::string FormatDay(std::int32_t local_day) const override;
  std::string FormatDateTimeMin(std::int32_t local_minutes) const override;
  std::string FormatDateTimeSec(std::int64_t local_seconds) const override;
  std::string FormatDayZ(std::int32_t utc_day) const override;
  std::string FormatDateTimeMinZ(std::int32_t utc_minutes) const override;
  std::string FormatDateTimeSecZ(std::int64_t utc_seconds) const override;
  std::string GetTimeZoneName() const override;
  std::string FormatDuration(std::int64_t seconds, std::int32_t max_parts) const override;
  std::string FormatSize(std::uint64_t bytes) const override;
  std::string GetSeverityName(std::int32_t index) const override;
  std::string GetFacilityName(std::int32_t index) const override;
  std::string GetFeatureKindName(std::string_view kind) const override;
  std::string GetShortDateFormat() const override;
  std::string GetShortTimeFormat() const override;
  std::string GetLongTimeFormat() const override;
  std::string GetPickerFormat() const override;
  std::string FormatCount(std::int32_t unit, std::int32_t count) const override;

  // Named items (layouts, presets, templates) of an index table, in either mode.
  Result<void> AddNamedItem(const char* resource, const char* table, const std::string& name,
                            const boost::json::value& item);
  Result<void> EditNamedItem(const char* resource, const char* table, const std::string& name,
                             const boost::json::value& item);
  Result<void> DeleteNamedItem(const char* resource, const char* table, const std::string& name);
  Result<std::string> LoadNamedItem(const char* resource, const char* table,
                                    const std::string& name);
  Result<Counter> LoadNamedItems(const char* resource, const char* table, Counter known,
                                 std::vector<boost::json::value>& out);
  Result<Names> EnumNamedItemNames(const char* resource, const char* table);
  bool NamedItemAccess(const char* resource);
  // Fills an installed-items cache once per session: the server's list remotely, this
  // installation's folder otherwise (with no connection too), in the order received.
  template <class T>
  Result<void> LoadInstalledItems(const char* resource, const char* folder, const char* extension,
                                  std::optional<std::vector<T>>& cache);

  // IReports::GenerateReport without its last guard; throws what the filter compiler throws.
  Result<std::filesystem::path> GenerateReportSteps(const report::Request& request);
  // The error box of a failed on-demand report; the code given.
  boost::system::error_code GenerateReportFailed(const boost::system::error_code& ec);
  // The same box with a generator's text ("Report generation failed." when empty); error 5.
  boost::system::error_code GenerateReportFailed(const std::string& text);

  void ResetSessionState();
  // The system's current zone, else "Etc/UTC"; null when neither can be had (each failure
  // noted as its error dialog).
  const date::time_zone* MachineZone(std::string& name, console::Notices* notices = nullptr) const;

  bool server_installed_ = false;
  bool elevated_ = false;
  std::thread update_thread_;
  int exit_code_ = 0;
  std::vector<std::string> severity_names_ = std::vector<std::string>(8);
  std::vector<std::string> facility_names_ = std::vector<std::string>(24);
  std::optional<std::vector<report::Template>> installed_report_templates_;
  std::optional<std::vector<view::Layout>> installed_view_layouts_;
  std::string web_browser_;
  std::string user_guide_folder_;
  std::map<std::string, std::string> help_keywords_;
  DesktopHooks desktop_hooks_;
  std::chrono::steady_clock::duration report_slice_limit_ = std::chrono::milliseconds(750);
  DateTimeFormats formats_;
  bool no_self_elevate_ = false;

  Formatter formatter_;
};
