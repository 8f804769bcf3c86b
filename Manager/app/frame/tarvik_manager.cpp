#include "Manager/app/frame/tarvik_manager.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>
#include <boost/json/object.hpp>
#include <spdlog/spdlog.h>
#include <wx/toplevel.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "Manager/app/base/close_question.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/certificates/cert_create_dlg.h"
#include "Manager/app/certificates/certificates_dlg.h"
#include "Manager/app/collector/collector_config_dlg.h"
#include "Manager/app/collector/groups_dlg.h"
#include "Manager/app/collector/originators_dlg.h"
#include "Manager/app/collector/parser_issue_dlg.h"
#include "Manager/app/collector/parsers_dlg.h"
#include "Manager/app/collector/select_originators_dlg.h"
#include "Manager/app/collector/select_tls_dlg.h"
#include "Manager/app/dialogs/updates_dlg.h"
#include "Manager/app/frame/connect_remote_dlg.h"
#include "Manager/app/frame/manager_dlg.h"
#include "Manager/app/frame/window_hooks.h"
#include "Manager/app/reports/report_dlg.h"
#include "Manager/app/reports/report_templates_dlg.h"
#include "Manager/app/reports/reports_frame.h"
#include "Manager/app/server/secrets_dlg.h"
#include "Manager/app/server/server_config_dlg.h"
#include "Manager/app/server/server_features_dlg.h"
#include "Manager/app/server/test_http_endpoint_dlg.h"
#include "Manager/app/server/test_smtp_profile_dlg.h"
#include "Manager/app/server/users_dlg.h"
#include "Manager/app/status/log_tab_frame.h"
#include "Manager/app/status/storage_tab_frame.h"
#include "Manager/app/status/tab_general_view.h"
#include "Manager/app/storage/facility_severity_dlg.h"
#include "Manager/app/storage/named_blob_lists_dlg.h"
#include "Manager/app/storage/storage_dlgs.h"
#include "Manager/app/viewer/tab_viewer_frame.h"
#include "Manager/app/viewer/tab_viewer_view.h"
#include "Manager/app/viewer/view_layouts_dlg.h"
#include "Manager/app/viewer/view_presets_dlg.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/common/date_formats.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/command_rules.h"
#include "Manager/shell/manager_impl.h"
#include "Manager/shell/report_request_rules.h"
#include "Manager/shell/server_impl.h"
#include "Manager/shell/version_check.h"

namespace json = boost::json;
using boost::system::error_code;
using console::Notice;
using console::Notices;

// ManagerImpl derives publicly from each interface, so each reference converts without a cast;
// an interface it lacks does not compile.
template <class I>
I& TarvikManager::GetInterface() {
  return *m_session;
}

TarvikManager::TarvikManager() : m_session(std::make_unique<ManagerImpl>()) {
  m_session->SetDesktopHooks(MakeDesktopHooks());
  // The timers have no owner: each delivers to its own handler.
  m_exitTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CloseWhenNoDialog(); });
  m_pollTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnPollTimer(); });
}

TarvikManager::~TarvikManager() {
  {
    // A poll still running posts nothing to an object that is gone.
    std::lock_guard lock(m_pollShared->mutex);
    m_pollShared->app_alive = false;
  }
  // A thread still joinable at destruction would end the process; ExitInstance joins it, and
  // so does an object that never got there.
  if (m_session->UpdateThread().joinable()) m_session->UpdateThread().join();
}

bool TarvikManager::OnInit() {
  RegisterGeneralTab();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(FromWx(argv[i]));
  return InitInstance(args);
}

int TarvikManager::OnExit() {
  m_exitSignals.Stop();
  const int code = ExitInstance();
  // X11 keeps no clipboard of its own: what the console copied goes with the program unless a
  // clipboard manager takes it over now.
  if (wxTheClipboard->IsOpened() || wxTheClipboard->Open()) {
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
  }
  wxApp::OnExit();
  console::EndLocalTestJobs(code);
  return code;
}

int TarvikManager::FilterEvent(wxEvent& event) {
  const wxEventType type = event.GetEventType();
  // Escape with a pop-up open closes only the pop-up; inside an in-place edit it ends the
  // edit, whatever window holds it; only an Escape with neither reaches the window (a dialog
  // then cancels).
  if (type == wxEVT_CHAR_HOOK && (EscapeClosesPopup(static_cast<wxKeyEvent&>(event)) ||
                                  EscapeEndsInPlaceEdit(static_cast<wxKeyEvent&>(event))))
    return Event_Processed;
  if (type == wxEVT_ACTIVATE && static_cast<wxActivateEvent&>(event).GetActive()) {
    auto* window = wxDynamicCast(event.GetEventObject(), wxTopLevelWindow);
    if (window != nullptr) m_modalDialogs.KeepAbove(*window);
  }
  if (type == wxEVT_SIZE) {
    // Before the window lays itself out at its new size.
    auto* window = wxDynamicCast(event.GetEventObject(), wxTopLevelWindow);
    if (window != nullptr) KeepLayoutAtLeastSize(*window);
  }
  if (type == wxEVT_KEY_DOWN) {
    m_altAlone = static_cast<wxKeyEvent&>(event).GetKeyCode() == WXK_ALT;
  } else if (type == wxEVT_KEY_UP) {
    const bool alone =
        std::exchange(m_altAlone, false) && static_cast<wxKeyEvent&>(event).GetKeyCode() == WXK_ALT;
    if (alone && m_mainFrame && m_mainFrame->IsActive() && m_modalDialogs.Empty())
      m_mainFrame->CallAfter(&CMainFrame::OpenKeyboardMenu);
  } else if (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_MIDDLE_DOWN) {
    m_altAlone = false;  // Alt with the mouse moves or resizes windows
  }
  return Event_Skip;
}

bool TarvikManager::InitInstance(const std::vector<std::string>& args) {
  // In local mode the console writes the data folder as the services do (features, secrets,
  // configurations, the storage index) and gives what it creates the services' modes: shared
  // with the folder's group (the console users) and no one else, folders 0770 and files 0660,
  // also when it runs as root under a umask that would open them to every account.
  ::umask(007);
  m_exitRequested = false;
  if (!m_exitSignals.Start([this](int signal) { OnExitSignal(signal); }))
    spdlog::warn("The console cannot watch for the signals that end it: {}", std::strerror(errno));
  const json::object settings = ReadManagerSettings();
  m_session->SetFormats(SetupDateTimeFormats(settings));
  m_options = console::ReadStartupOptions(settings, args);
  m_session->SetNoSelfElevate(m_options.no_self_elevate);
  const bool installed = console::IsServerInstalled();
  m_session->SetServerInstalled(installed);
  m_session->SetElevated(console::IsProcessElevated());
  if (!GetInterface<IManager>().IsElevated() && installed && m_options.want_local && SelfElevate({}))
    return false;

  RegisterCommands();
  RegisterLogTabs();
  RegisterViewerTabs();
  RegisterStorageTab();
  m_mainFrame = new CMainFrame(GetInterface<IManager>(), m_commands, &GetInterface<ICollector>(),
                               &GetInterface<IViewPresets>());
  SetTopWindow(m_mainFrame);
  // A popup's questions to a remote server go over a fork of the connection, on a thread of
  // their own; a failure there leaves items out and ends no session (the periodic check does).
  m_mainFrame->SetPopupAskerMaker([this]() -> CMainFrame::PopupAsker {
    if (!m_session->IsRemoteMode()) return {};
    std::shared_ptr<RemoteConnection> fork = m_session->Remote().Fork();
    return [fork](int popup) { return console::AskRemotePopup(popup, *fork); };
  });
  InstallHooks();
  // The session zone: the machine's.
  Notices notices;
  const bool zone = m_session->Detach(&notices);
  ShowNotices(notices);
  if (!zone) {
    m_mainFrame->Destroy();
    return false;
  }
  m_mainFrame->UpdateUI();
  m_pollTimer.Start(kPollPeriodMs);
  m_mainFrame->RestoreWindowSize();
  m_mainFrame->Show();
  m_mainFrame->Update();

  if (installed && m_options.want_local) {
    ManageLocal();
    // ManageLocal may have ended the console (no zone).
    if (m_mainFrame && console::MigrationOfferDue()) m_mainFrame->StartMigrationTimer();
  }
  if (m_options.check_updates)
    m_session->UpdateThread() = std::thread([this] { CheckUpdatesThreadProc(); });
  return true;
}

int TarvikManager::ExitInstance() {
  m_pollTimer.Stop();
  // Exit waits for a check that is still asking the web service.
  if (m_session->UpdateThread().joinable()) m_session->UpdateThread().join();
  if (m_mainFrame) {
    m_mainFrame->StoreWindowSize();
    m_mainFrame->Destroy();
    m_mainFrame = nullptr;
  }
  return m_session->ExitCode();
}

void TarvikManager::RegisterCommands() {
  m_commands.Add(kCmdConnectLocal, [this](int) { ManageLocal(); });
  m_commands.Add(kCmdConnectRemote, [this](int) { ConnectRemote(); });
  m_commands.Add(kCmdDisconnect, [this](int) { OnDisconnect(); });
  m_commands.Add(kCmdOpenStorageFolder, [this](int) { OpenStorageFolder(); });
  m_commands.Add(kCmdCloseStorage, [this](int) { CloseStorageFolder(); });
  m_commands.Add(kCmdStartCollector, [this](int) { OnStartCollector(); });
  m_commands.Add(kCmdStopCollector, [this](int) { OnStopCollector(); });
  m_commands.Add(kCmdStartServer, [this](int) { OnStartServer(); });
  m_commands.Add(kCmdCollectorStartupAuto, [this](int) { OnCollectorStartupAuto(); });
  m_commands.Add(kCmdCollectorStartupManual, [this](int) { OnCollectorStartupManual(); });
  m_commands.Add(kCmdSupport, [this](int) { OnSupport(); });
  m_commands.Add(kCmdStorageSpeedTest, [this](int) { OnStorageSpeedTest(); });
  m_commands.Add(kCmdCollectorLogTab, [this](int) { OpenLogTab(TabKind::kCollectorLog); });
  m_commands.Add(kCmdServerLogTab, [this](int) { OpenLogTab(TabKind::kServerLog); });
  // Also the settings pages' way to the accounts (RunCommandOpener).
  m_commands.Add(kCmdUsers, [](int) {
    CUsersDlg dlg;
    dlg.DoModal();
  });
  m_commands.Add(kCmdOriginators, [this](int) {
    COriginatorsDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  m_commands.Add(kCmdGroups, [this](int) { RunGroupsCommand(m_mainFrame.get()); });
  m_commands.Add(kCmdCollectorSettings, [this](int) {
    CCollectorConfigDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  RegisterTlsAllowListOpeners();
  m_commands.Add(kCmdServerSettings, [this](int) {
    CServerConfigDlg dlg(ActivePopup());
    dlg.DoModal();
  });
  RegisterTestEmailOpener(m_openers);
  m_commands.Add(kCmdNewViewTab, [this](int) {
    IViewTabs& tabs = GetInterface<IViewTabs>();
    tabs.OpenNewTab(console::ComposeNewViewTab(tabs));
  });
  m_commands.AddRange(kCmdFirstViewPreset, kCmdLastViewPreset, [this](int id) {
    if (!m_mainFrame) return;
    IViewTabs& tabs = GetInterface<IViewTabs>();
    const console::PresetTab preset =
        console::ComposePresetTab(tabs, GetInterface<IViewPresets>(), m_mainFrame->PresetNames(),
                                  id - kCmdFirstViewPreset);
    if (preset.error) {
      CErrMessageDlg dlg(LoadResString(10612), m_mainFrame.get());
      dlg.Message = preset.error.message();
      dlg.SupportKeyword = "BRD_ERR_LOAD_VIEW_PRESET";
      dlg.DoModal();
      return;
    }
    if (preset.tab) tabs.OpenNewTab(*preset.tab);
  });
  m_commands.Add(kCmdViewPresets, [this](int) {
    CViewPresetsDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  m_commands.Add(kCmdViewLayouts, [this](int) {
    CViewLayoutsDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  RegisterSelectOriginatorsOpener();
  m_commands.Add(kCmdAboutManager, [this](int) {
    CManagerDlg dlg(ActivePopup());
    dlg.DoModal();
  });
  m_commands.Add(kCmdUpdates, [this](int) {
    CUpdatesDlg dlg(ActivePopup());
    dlg.DoModal();
  });
  RegisterTestHttpOpener(m_openers);
  // Also the settings items' way to the store (RunCommandOpener) and to a new certificate.
  m_commands.Add(kCmdCertificates, [this](int) {
    CCertificatesDlg dlg(ActivePopup());
    dlg.DoModal();
  });
  m_openers.create_certificate = [](wxWindow* owner) -> std::optional<std::string> {
    CCertificateCreateDlg dlg(owner);
    if (dlg.DoModal() != wxID_OK) return std::nullopt;
    return dlg.ResultName();
  };
  m_commands.Add(kCmdGenerateReportNow, [this](int) {
    CReportDlg dlg(m_mainFrame.get(), console::kReportGenerate);
    if (dlg.DoModal() != wxID_OK) return;
    // A failure has been shown by the operation itself.
    auto file = GetInterface<IReports>().GenerateReport(dlg.request);
    if (file && !file->empty()) m_session->OpenReportFile(*file);
  });
  // Also the settings items' way to the secrets (RunCommandOpener).
  m_commands.Add(kCmdSecrets, [this](int) {
    CSecretsDlg dlg(ActivePopup());
    dlg.DoModal();
  });
  m_commands.Add(kCmdStorageLocation, [this](int) {
    const bool changed = console::RunStorageLocationChange(
        GetInterface<IManager>(), GetInterface<IServer>(), [this] {
          CStorageLocationDlg dlg(m_mainFrame.get());
          dlg.DoModal();
        });
    if (!changed) return;
    wxMessageDialog box(m_mainFrame.get(), ToWx(LoadResString(20003)),
                        ToWx(LoadResString(12000)), wxOK | wxICON_WARNING);
    box.ShowModal();
    Disconnect();
  });
  m_commands.Add(kCmdStorageSettings, [this](int) {
    CStorageParametersDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  RegisterReportsTab();
  m_commands.Add(kCmdReportsTab, [this](int) { OpenReportsTab(true); });
  m_commands.Add(kCmdCustomNames, [this](int) {
    CFacilitySeverityDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  m_commands.Add(kCmdFilterLists, [this](int) {
    CFilterListsDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  m_commands.Add(kCmdFieldDictionaries, [this](int) {
    CFieldDictionariesDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  m_commands.Add(kCmdFieldCollections, [this](int) {
    CFieldCollectionsDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  m_commands.Add(kCmdFeatures, [this](int) {
    CServerFeaturesDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  m_commands.Add(kCmdReportTemplates, [this](int) {
    CReportTemplatesDlg dlg(m_mainFrame.get());
    dlg.DoModal();
  });
  RegisterParserIssueOpener(m_openers);
  m_commands.Add(kCmdParsers, [this](int) { RunParsersCommand(m_mainFrame.get()); });
}

void TarvikManager::OpenNewViewerTab(view::Tab tab) {
  if (!m_mainFrame) return;
  {
    CViewRequestDlg dlg(m_mainFrame.get(), CViewRequestDlg::kNew, tab);
    if (dlg.DoModal() != wxID_OK) return;
    tab = dlg.GetTab();
  }
  IViewTabs& tabs = GetInterface<IViewTabs>();
  tabs.SaveLastRequest(tab);
  const bool installed = !tab.layout_name.empty() && tab.layout_name.front() == '#';
  IViewLayouts& layouts = GetInterface<IViewLayouts>();
  auto layout = installed ? layouts.LoadInstalledViewLayout(tab.layout_name.substr(1))
                          : layouts.LoadViewLayout(tab.layout_name);
  if (!layout) {
    CErrMessageDlg dlg(LoadResString(10231), m_mainFrame.get());
    dlg.Message = layout.error().message();
    dlg.SupportKeyword =
        installed ? "BRD_ERR_LOAD_INSTALLED_VIEW_LAYOUT" : "BRD_ERR_LOAD_VIEW_LAYOUT";
    dlg.DoModal();
    return;
  }
  tab.layout = std::move(*layout);
  tab.layout_name.clear();
  auto id = tabs.NewTab(tab);
  if (!id) {
    CErrMessageDlg dlg(LoadResString(10243), m_mainFrame.get());
    dlg.Message = id.error().message();
    dlg.SupportKeyword = "BRD_ERR_NEW_TAB";
    dlg.DoModal();
    return;
  }
  tab.id = *id;
  auto* frame =
      dynamic_cast<CTabViewerFrame*>(m_mainFrame->OpenTab(TabKind::kViewer, tab.name, &tab));
  if (frame == nullptr) return;
  // Armed first, so that coming to the front does not load it a second time.
  frame->StartFirstLoad();
  m_mainFrame->ActivateTab(frame);
  // The keyboard focus goes with it: where it was (the tab the request came from) it would
  // bring that tab to the front again as soon as the window has it back.
  frame->View().Grid().SetFocus();
}

void TarvikManager::InstallHooks() {
  console::ShellHooks hooks;
  hooks.session_lost = [this](const error_code& ec) { OnSessionLostTold(ec); };
  hooks.wait_cursor = [this](bool on) {
    if (!wxThread::IsMain()) return;
    if (on) {
      if (m_waitCursor++ == 0) wxBeginBusyCursor();
    } else if (m_waitCursor > 0 && --m_waitCursor == 0) {
      wxEndBusyCursor();
    }
  };
  hooks.tab_captions = [this] {
    return m_mainFrame ? m_mainFrame->TabCaptions() : std::vector<std::string>();
  };
  hooks.show_error = [this](const error_code& ec, const std::string& keyword) {
    CErrMessageDlg dlg(LoadResString(12000), m_mainFrame.get());
    dlg.Message = ec.message();
    dlg.SupportKeyword = keyword;
    dlg.DoModal();
  };
  hooks.open_new_tab = [this](const view::Tab& tab) { OpenNewViewerTab(tab); };
  m_session->SetHooks(std::move(hooks));
}

// ---- Messages to the user ----

wxWindow* TarvikManager::ActivePopup() const {
  // The newest modal dialog is the last one shown: the top-level list keeps creation order.
  wxWindow* popup = nullptr;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = wxDynamicCast(window, wxDialog);
    if (dialog != nullptr && dialog->IsModal()) popup = dialog;
  }
  return popup != nullptr ? popup : m_mainFrame.get();
}

int TarvikManager::MessageBox(const std::string& text, const std::string& caption, long style) {
  wxMessageDialog box(ActivePopup(), ToWxLines(text), ToWx(caption), style);
  return box.ShowModal();
}

void TarvikManager::ShowErrorWithTag(const std::string& message, const std::string& keyword) {
  CErrMessageDlg dlg(LoadResString(20004), m_mainFrame.get());
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

void TarvikManager::ShowNotices(const Notices& notices) {
  for (const Notice& n : notices) {
    switch (n.kind) {
      case Notice::Kind::kErrorDialog: {
        // Over the newest modal dialog when one is open (the wizard that reopens the storage).
        CErrMessageDlg dlg(n.title, ActivePopup());
        dlg.Message = n.message;
        dlg.SupportKeyword = n.keyword;
        dlg.DoModal();
        break;
      }
      case Notice::Kind::kErrorBox:
        MessageBox(n.message, n.title, wxOK | wxICON_ERROR);
        break;
      case Notice::Kind::kInfoBox:
        MessageBox(n.message, n.title, wxOK | wxICON_INFORMATION);
        break;
      case Notice::Kind::kWarningBox:
        MessageBox(n.message, n.title, wxOK | wxICON_WARNING);
        break;
    }
  }
}

bool TarvikManager::SelfElevate(const std::string& /*args*/) {
  if (m_session->NoSelfElevate()) return false;
  m_session->SetNoSelfElevate(true);
  wxMessageDialog box(m_mainFrame.get(), ToWxLines(LoadResString(31137)),
                      ToWx(LoadResString(12000)), wxOK | wxICON_WARNING);
  box.ShowModal();
  return false;
}

// ---- Connection modes ----

void TarvikManager::ManageLocal() {
  if (m_session->IsLocalMode()) return;
  if (!GetInterface<IManager>().IsElevated() && SelfElevate("manage_local")) return;
  error_code started;
  {
    wxBusyCursor wait;
    started = m_session->StartLocalServer();
  }
  if (started) {
    ShowStartServerError(started);
    return;
  }
  Notices notices;
  auto folder = m_session->EnterLocal(&notices);
  ShowNotices(notices);
  if (!folder) {
    if (m_mainFrame) m_mainFrame->UpdateUI();
    return;
  }
  OnConnected();
  notices.clear();
  auto storage = m_session->OpenLocalStorage(*folder, &notices);
  ShowNotices(notices);
  if (storage && m_session->IsIndexOpen()) {
    LoadCustomNamesAndTabs();
  } else {
    const json::value pref = GetInterface<IManager>().GetPreference("reports-tab");
    const json::object* o = pref.if_object();
    const json::value* open = o != nullptr ? o->if_contains("open") : nullptr;
    if (open != nullptr && open->is_bool() && open->get_bool()) OpenReportsTab(false);
  }
  if (m_mainFrame) {
    m_mainFrame->SelectFirstTab();
    m_mainFrame->UpdateUI();
  }
}

void TarvikManager::ConnectRemote() {
  for (;;) {
    ConnProps props;
    {
      CConnectRemoteDlg dlg(m_mainFrame.get(), GetInterface<IManager>());
      if (dlg.DoModal() != 1) return;
      props = dlg.GetProps();
    }
    boost::system::result<void> connected;
    {
      wxBusyCursor wait;
      connected = m_session->ConnectRemote(props);
    }
    if (!connected) {
      MessageBox(LoadResString(11117) + "\r\n\r\n" + connected.error().message(),
                 LoadResString(11100), wxOK | wxICON_ERROR);
      continue;
    }
    Notices notices;
    const auto session = m_session->StartRemoteSession(&notices);
    ShowNotices(notices);
    if (!session) {
      if (m_mainFrame) m_mainFrame->UpdateUI();
      return;
    }
    OnConnected();
    LoadCustomNamesAndTabs();
    if (m_mainFrame) {
      m_mainFrame->UpdateUI();
      m_mainFrame->SelectFirstTab();
    }
    return;
  }
}

void TarvikManager::OnConnected() {
  // The local server's version and reports.db were taken when local mode began.
  if (m_mainFrame)
    m_mainFrame->OpenTab(TabKind::kGeneral, CTabGeneralDoc::Title(), nullptr, false);
  CheckVersionMismatch();
}

void TarvikManager::CheckVersionMismatch() {
  if (!console::SettingFlag(ReadManagerSettings(), "warn_version_mismatch")) return;
  const std::string server = GetInterface<IManager>().GetServerVersion();
  if (server.empty()) return;
  const auto mismatch = console::CompareVersions(console::kManagerVersion, server);
  if (mismatch == console::VersionMismatch::kNone) return;
  wxMessageDialog box(
      m_mainFrame.get(),
      ToWxLines(console::VersionMismatchText(console::kManagerVersion, server, mismatch)),
      ToWx(LoadResString(12000)),
      wxOK | (mismatch == console::VersionMismatch::kSameLine ? wxICON_INFORMATION
                                                              : wxICON_WARNING));
  box.ShowModal();
}

void TarvikManager::LoadCustomNamesAndTabs() {
  // Each fills its name cache (the stored names over the built-in ones); a stored value that
  // is not a list of names leaves that cache as the connection left it, empty.
  IStorageExtra& extra = GetInterface<IStorageExtra>();
  (void)extra.GetCustomNames("Facilities");
  (void)extra.GetCustomNames("Severities");
  CreateTabsForStorage();
}

void TarvikManager::CreateTabsForStorage() {
  if (!m_mainFrame) return;
  m_mainFrame->OpenTab(TabKind::kStorage, LoadResString(11050), nullptr, false);
  if (IsTabKindRegistered(TabKind::kViewer)) {
    IViewTabs& store = GetInterface<IViewTabs>();
    if (auto tabs = store.LoadTabs(); tabs) {
      for (view::Tab& tab : *tabs) {
        // A tab without a layout would show an empty grid: it shows the default layout, and
        // keeps it from now on.
        if (console::GiveTabALayout(tab, GetInterface<IViewLayouts>()) && tab.id > 0)
          (void)store.EditTab(tab);
        m_mainFrame->OpenTab(TabKind::kViewer, tab.name, &tab);
      }
    }
  }
  if (m_mainFrame->FindTab(TabKind::kGeneral) != nullptr) {
    const json::value pref = GetInterface<IManager>().GetPreference("reports-tab");
    const json::object* o = pref.if_object();
    const json::value* open = o != nullptr ? o->if_contains("open") : nullptr;
    if (open != nullptr && open->is_bool() && open->get_bool()) OpenReportsTab(false);
  }
}

void TarvikManager::OpenReportsTab(bool refresh) {
  if (!m_mainFrame) return;
  wxWindow* page = m_mainFrame->FindTab(TabKind::kReports);
  if (page != nullptr) {
    m_mainFrame->ActivateTab(page);
    auto* open = dynamic_cast<CReportsFrame*>(page);
    if (open != nullptr && refresh) open->LoadNow();
    return;
  }
  // A new tab loads the history when it first comes to the front; its caption is the tab's
  // title from the start (a tab restored at connection stays behind until the user picks it).
  page = m_mainFrame->OpenTab(TabKind::kReports, CReportsFrame::kTitle);
  auto* frame = dynamic_cast<CReportsFrame*>(page);
  if (frame != nullptr) frame->UpdateTitle();
  if (page == nullptr || !refresh) return;
  m_mainFrame->ActivateTab(page);
  // A page that was already the selected one (the only tab) hears of no change of page.
  if (frame != nullptr && !frame->WasActivated()) frame->ActivateFrame();
}

void TarvikManager::OpenLogTab(TabKind kind) {
  if (!m_mainFrame) return;
  wxWindow* page = m_mainFrame->FindTab(kind);
  if (page == nullptr) {
    page = m_mainFrame->OpenTab(
        kind, kind == TabKind::kCollectorLog ? "Diagnostics (Collector)" : "Diagnostics (Server)");
    if (page == nullptr) return;
  }
  m_mainFrame->ActivateTab(page);
  // A page that was already the selected one (the only tab) hears of no change of page.
  auto* log = dynamic_cast<CLogTabFrame*>(page);
  if (log != nullptr && !log->WasActivated()) log->ActivateFrame();
}

void TarvikManager::CloseStorageTabs() {
  if (!m_mainFrame) return;
  m_mainFrame->CloseTabs(TabKind::kViewer);
  m_mainFrame->CloseTabs(TabKind::kStorage);
}

void TarvikManager::CloseServerTabs() {
  if (!m_mainFrame) return;
  m_mainFrame->CloseTabs(TabKind::kCollectorLog);
  m_mainFrame->CloseTabs(TabKind::kServerLog);
  m_mainFrame->CloseTabs(TabKind::kGeneral);
  m_mainFrame->CloseTabs(TabKind::kReports);
}

void TarvikManager::Disconnect() {
  CloseStorageTabs();
  CloseServerTabs();
  Notices notices;
  const bool zone = m_session->Detach(&notices);
  ShowNotices(notices);
  if (!m_mainFrame) return;
  if (!zone) {
    m_mainFrame->Close(true);
    return;
  }
  m_mainFrame->UpdateUI();
}

void TarvikManager::OnDisconnect() {
  wxMessageDialog box(m_mainFrame.get(), ToWxLines(LoadResString(11033)),
                      ToWx(LoadResString(12000)), wxYES_NO | wxICON_QUESTION);
  if (box.ShowModal() != wxID_NO) Disconnect();
}

void TarvikManager::OpenStorageFolder() {
  wxDirDialog picker(m_mainFrame.get(), ToWx(LoadResString(10900)), wxString(),
                     wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (picker.ShowModal() != wxID_OK) return;
  OpenStorageFolder(std::filesystem::path(FromWx(picker.GetPath())));
}

void TarvikManager::OpenStorageFolder(const std::filesystem::path& folder) {
  Notices notices;
  const auto opened = m_session->AttachStorageFolder(folder, &notices);
  if (opened && m_mainFrame) {
    m_mainFrame->UpdateUI();
    LoadCustomNamesAndTabs();
  }
  ShowNotices(notices);
}

void TarvikManager::CloseStorageFolder() {
  wxMessageDialog box(m_mainFrame.get(), ToWxLines(LoadResString(11034)),
                      ToWx(LoadResString(12000)), wxYES_NO | wxICON_QUESTION);
  if (box.ShowModal() == wxID_NO) return;
  CloseStorageTabs();
  m_session->Detach();
  if (m_mainFrame) m_mainFrame->UpdateUI();
}

boost::system::result<void> TarvikManager::ReopenStorage() {
  if (m_session->IsIndexOpen()) CloseStorageTabs();
  Notices notices;
  const auto reopened = m_session->ReopenStorage(&notices);
  ShowNotices(notices);
  if (!reopened) return reopened;
  LoadCustomNamesAndTabs();
  if (m_mainFrame) {
    m_mainFrame->SelectFirstTab();
    m_mainFrame->UpdateUI();
  }
  return {};
}

// ---- The end of a remote session ----

void TarvikManager::OnSessionLostTold(const error_code& ec) {
  // The back end has closed the API session; the box is shown once per lost session, and the
  // rest of the clean-up waits for the UI thread's next pass, after the failed operation has
  // returned to its caller.
  auto tell = [this, ec] {
    MessageBox(LoadResString(11118) + "\r\n\r\n" + ec.message(), LoadResString(11100),
               wxOK | wxICON_ERROR);
    CallAfter(&TarvikManager::OnSessionLost);
  };
  if (wxThread::IsMain())
    tell();
  else
    CallAfter(tell);
}

void TarvikManager::OnSessionLost() {
  CloseStorageTabs();
  CloseServerTabs();
  Notices notices;
  const bool zone = m_session->Detach(&notices);
  ShowNotices(notices);
  if (!zone) {
    if (m_mainFrame) m_mainFrame->Close(true);
    return;
  }
  if (m_mainFrame) m_mainFrame->UpdateUI();
  CancelDialogs();
}

void TarvikManager::OnPollTimer() {
  // A tick that comes while the last poll runs, or while a box of its loss is open, waits for
  // the next.
  if (m_polling || !m_session->IsRemoteMode()) return;
  const std::uint64_t generation = m_session->Remote().Generation();
  std::unique_ptr<RemoteConnection> probe = m_session->Remote().Fork();
  m_polling = true;
  std::thread([this, probe = std::move(probe), shared = m_pollShared, generation]() mutable {
    error_code ec;
    try {
      if (auto reached = probe->Reach("general"); !reached) ec = reached.error();
    } catch (const std::exception& e) {
      spdlog::warn("[Remote] The check of the server failed: {}", e.what());
    }
    probe.reset();
    std::lock_guard lock(shared->mutex);
    if (shared->app_alive) CallAfter([this, ec, generation] { OnPollDone(ec, generation); });
  }).detach();
}

void TarvikManager::OnPollDone(const error_code& ec, std::uint64_t generation) {
  const bool lost = IsConnectionError(ec);
  // A box of the loss may be open while the next tick comes: that tick waits.
  if (lost && m_session->IsRemoteMode() && m_session->Remote().Generation() == generation)
    (void)m_session->CheckConnectionLost(ec);
  m_polling = false;
}

void TarvikManager::OnExitSignal(int) {
  m_exitRequested = true;
  CloseWhenNoDialog();
}

void TarvikManager::CloseWhenNoDialog() {
  if (!m_modalDialogs.Empty()) {
    // Each dialog returns to the code that opened it, which finishes its work (a speed test
    // joins its worker and deletes its files) before the window behind it may close.
    CancelDialogs();
    m_exitTimer.StartOnce(50);
    return;
  }
  if (m_mainFrame) {
    m_mainFrame->Close(true);
    return;
  }
  ExitMainLoop();
}

void TarvikManager::CancelDialogs() {
  // Every modal dialog on screen, the console's, the toolkit's and its message boxes alike,
  // newest first and each once its own loop runs again.
  m_modalDialogs.CancelAll();
  // A modal run the hook did not see (none is expected) ends through the registry.
  if (m_modalDialogs.Empty()) CancelOpenDialogs();
}

// ---- The update check ----

void TarvikManager::CheckUpdatesThreadProc() {
  auto found = GetInterface<IManager>().CheckUpdates(false);
  if (!found) return;  // silent: no configuration, no network, no answer
  auto text = [&](const char* key) -> std::string {
    const json::object* o = found->if_object();
    const json::value* v = o != nullptr ? o->if_contains(key) : nullptr;
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  if (!text("minor").empty() || !text("major").empty()) CallAfter(&TarvikManager::OnNewVersion);
}

void TarvikManager::OnNewVersion() {
  if (!m_mainFrame) return;
  // The toolkit brings a message box's parent to the front: the newest modal dialog, when one
  // is open, not the main window it blocks.
  wxMessageDialog box(ActivePopup(), ToWxLines(LoadResString(12028)),
                      ToWx(LoadResString(12047)), wxOK | wxICON_INFORMATION);
  box.ShowModal();
}

template IViewLayouts& TarvikManager::GetInterface<IViewLayouts>();
template IViewTabs& TarvikManager::GetInterface<IViewTabs>();
template IParsers& TarvikManager::GetInterface<IParsers>();
template IOriginators& TarvikManager::GetInterface<IOriginators>();
template IGroups& TarvikManager::GetInterface<IGroups>();
template IStorageStructure& TarvikManager::GetInterface<IStorageStructure>();
template IViewPresets& TarvikManager::GetInterface<IViewPresets>();
template IServerFeatures& TarvikManager::GetInterface<IServerFeatures>();
template ICollector& TarvikManager::GetInterface<ICollector>();
template IServer& TarvikManager::GetInterface<IServer>();
template IStorageExtra& TarvikManager::GetInterface<IStorageExtra>();
template IStorageViewer& TarvikManager::GetInterface<IStorageViewer>();
template IReportTemplates& TarvikManager::GetInterface<IReportTemplates>();
template IReports& TarvikManager::GetInterface<IReports>();
template IManager& TarvikManager::GetInterface<IManager>();
template IFormatter& TarvikManager::GetInterface<IFormatter>();
template IUsers& TarvikManager::GetInterface<IUsers>();

TarvikManager* GetConsoleApp() { return dynamic_cast<TarvikManager*>(wxApp::GetInstance()); }

IConsole* GetConsole() { return GetConsoleApp(); }

template <class I>
I* GetConsoleInterface() {
  TarvikManager* app = GetConsoleApp();
  return app != nullptr ? &app->GetInterface<I>() : nullptr;
}

template IViewLayouts* GetConsoleInterface<IViewLayouts>();
template IViewTabs* GetConsoleInterface<IViewTabs>();
template IParsers* GetConsoleInterface<IParsers>();
template IOriginators* GetConsoleInterface<IOriginators>();
template IGroups* GetConsoleInterface<IGroups>();
template IStorageStructure* GetConsoleInterface<IStorageStructure>();
template IViewPresets* GetConsoleInterface<IViewPresets>();
template IServerFeatures* GetConsoleInterface<IServerFeatures>();
template ICollector* GetConsoleInterface<ICollector>();
template IServer* GetConsoleInterface<IServer>();
template IStorageExtra* GetConsoleInterface<IStorageExtra>();
template IStorageViewer* GetConsoleInterface<IStorageViewer>();
template IReportTemplates* GetConsoleInterface<IReportTemplates>();
template IReports* GetConsoleInterface<IReports>();
template IManager* GetConsoleInterface<IManager>();
template IFormatter* GetConsoleInterface<IFormatter>();
template IUsers* GetConsoleInterface<IUsers>();
