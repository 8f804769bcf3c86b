#include "Manager/app/storage/storage_speed_test_dlg.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <wx/button.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/common/window_sizes.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr const char* kHelpKey = "ui-storage-speed-test";
constexpr double kSpeedTestSplit = 0.35;

// The dialog's controls, with the numbers its help texts know them by.
constexpr int kIdResults = 1741;
constexpr int kIdStartTest = 1742;
constexpr int kIdStopTest = 1743;
constexpr int kIdHelp = 1000;
constexpr int kIdGrid = 7777;
constexpr int kIdProgressTimer = 2001;
constexpr int kProgressPeriodMs = 5000;

// Connected to a server of another computer, the console can only write to its own disks.
constexpr const char* kRemoteLocationNote =
    "Connected to a remote server: this test measures a disk of this computer, not the "
    "server's. Enter a folder on the disk to measure as the Location.";

wxString ResText(std::uint32_t id) { return ToWx(LoadResString(id)); }

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

CStorageSpeedTestDlg::CStorageSpeedTestDlg(wxWindow* parent, int originators,
                                           int average_length)
    : wxDialog(parent, wxID_ANY, ResText(21500), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      m_manager(GetConsoleInterface<IManager>()),
      m_formatter(GetConsoleInterface<IFormatter>()),
      m_originators(originators),
      m_averageLength(average_length),
      m_timer(this, kIdProgressTimer) {
  if (m_formatter == nullptr) {
    m_ownFormatter = std::make_unique<Formatter>();
    m_formatter = m_ownFormatter.get();
  }
  // The storage folder, when the connection can name one, is where the test goes by default.
  // A remote server's folder names a place on another computer: the location then starts empty.
  const bool remote = m_manager != nullptr && m_manager->IsRemote();
  if (IServer* server = GetConsoleInterface<IServer>(); server != nullptr && !remote) {
    if (auto folder = server->GetStorageDir(); folder) m_location = folder->string();
  }

  // The manager adds the description box under the grid.
  auto* grid_manager =
      new CPGGridManager(this, kIdGrid, wxDefaultPosition, FromDIP(wxSize(560, 170)));
  SetUpPropertyGrid(*grid_manager);
  m_gridManager = grid_manager;
  m_grid = grid_manager->GetGrid();
  wxPGProperty* category = m_grid->Append(new wxPropertyCategory(ResText(21511)));
  m_grid->SetPropertyHelpString(category, ResText(21512));
  m_itemLocation = m_grid->Append(new wxDirProperty(ResText(21505), "location", ToWx(m_location)));
  m_grid->SetPropertyHelpString(m_itemLocation, ResText(21506));
  m_itemOriginators =
      m_grid->Append(new wxIntProperty(ResText(21507), "originators", m_originators));
  m_itemOriginators->SetAttribute(wxPG_ATTR_MIN, console::kSpeedTestMinOriginators);
  m_itemOriginators->SetAttribute(wxPG_ATTR_MAX, console::kSpeedTestMaxOriginators);
  m_grid->SetPropertyHelpString(m_itemOriginators, ResText(21508));
  m_itemLength = m_grid->Append(new wxIntProperty(ResText(21509), "length", m_averageLength));
  m_itemLength->SetAttribute(wxPG_ATTR_MIN, console::kSpeedTestMinLength);
  m_itemLength->SetAttribute(wxPG_ATTR_MAX, console::kSpeedTestMaxLength);
  m_grid->SetPropertyHelpString(m_itemLength, ResText(21510));

  m_results = new wxTextCtrl(this, kIdResults, wxString(), wxDefaultPosition,
                             FromDIP(wxSize(560, 220)),
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL);
  auto* help = CreateHelpButton(this, kIdHelp);
  m_start = new wxButton(this, kIdStartTest, ResText(21503));
  m_stop = new wxButton(this, kIdStopTest, ResText(21504));
  m_close = new wxButton(this, wxID_CANCEL, ResText(31032));

  // The grid widens only; the log takes the rest; help stays lower left, the others lower
  // right.
  const int margin = FromDIP(7);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(m_start, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(m_stop, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(m_close, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid_manager, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_results, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizerAndFit(top);

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowHelpTopic(this, m_manager, kHelpKey); });
  m_start->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStart(); });
  m_stop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStop(); });
  // Close, Escape and the close box all arrive as the cancel button.
  m_close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); });
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ShowProgress(); }, kIdProgressTimer);
  SetEscapeId(wxID_CANCEL);
  SetRunning(false);
  if (remote) AppendLog(kRemoteLocationNote);
}

CStorageSpeedTestDlg::~CStorageSpeedTestDlg() {
  m_timer.Stop();
  // Its done report is dropped with the window's pending events.
  if (m_worker) {
    m_worker->Stop();
    (void)m_worker->Join();
    m_worker.reset();
  }
}

int CStorageSpeedTestDlg::DoModal() {
  // The divider is kept in the same file as the size, as its extra text.
  const double split =
      ParseWindowSplit(RestoreWindowSize(*this, kHelpKey)).value_or(kSpeedTestSplit);
  Layout();
  // The names' column keeps the share the user left, but never less than its longest name.
  m_grid->SetSplitterLeft();
  const int names = m_grid->GetSplitterPosition();
  m_grid->SetSplitterPosition(
      std::max(names, static_cast<int>(split * m_grid->GetClientSize().GetWidth())));
  // Selected once the window is on screen, so that the location's editor, made then, shows
  // the location; its description shows below the grid.
  CallAfter([this] {
    m_grid->SelectProperty(m_itemLocation, false);
    m_gridManager->SetDescription(m_itemLocation->GetLabel(), m_itemLocation->GetHelpString());
  });
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  const int width = m_grid->GetClientSize().GetWidth();
  StoreWindowSize(*this, kHelpKey,
                  width > 0 ? WindowSplitText(static_cast<double>(m_grid->GetSplitterPosition()) /
                                              width)
                            : std::string());
  return code == wxID_OK ? 1 : 2;
}

void CStorageSpeedTestDlg::SetLocation(const std::string& location) {
  // Through the grid: an open editor shows the new value too.
  m_grid->SetPropertyValueString(m_itemLocation, ToWx(location));
}

std::string CStorageSpeedTestDlg::Location() const {
  return FromWx(m_itemLocation->GetValueAsString());
}

std::string CStorageSpeedTestDlg::LocationShown() const {
  if (m_grid->GetSelection() == m_itemLocation) {
    if (auto* edit = wxDynamicCast(m_grid->GetEditorControl(), wxTextCtrl))
      return FromWx(edit->GetValue());
  }
  return FromWx(m_itemLocation->GetDisplayedString());
}

void CStorageSpeedTestDlg::SetParameters(int originators, int average_length) {
  m_itemOriginators->SetValue(static_cast<long>(originators));
  m_itemLength->SetValue(static_cast<long>(average_length));
}

std::string CStorageSpeedTestDlg::LogText() const { return FromWx(m_results->GetValue()); }

void CStorageSpeedTestDlg::SetRunning(bool running) {
  m_running = running;
  m_start->Enable(!running);
  m_stop->Enable(running);
  for (wxPGProperty* item : {m_itemLocation, m_itemOriginators, m_itemLength})
    m_grid->SetPropertyReadOnly(item, running);
}

void CStorageSpeedTestDlg::AppendLog(const std::string& line) {
  if (!m_results->IsEmpty()) m_results->AppendText("\n");
  m_results->AppendText(ToWxLines(line));
  m_results->ShowPosition(m_results->GetLastPosition());
}

void CStorageSpeedTestDlg::OnStart() {
  if (m_running) return;
  // An edit still open in the grid counts.
  m_grid->CommitChangesFromEditor();
  m_location = FromWx(m_itemLocation->GetValueAsString());
  if (m_location.empty()) {
    AppendLog(LoadResString(21520));
    return;
  }
  m_originators = std::clamp(static_cast<int>(m_itemOriginators->GetValue().GetLong()),
                             console::kSpeedTestMinOriginators, console::kSpeedTestMaxOriginators);
  m_averageLength = std::clamp(static_cast<int>(m_itemLength->GetValue().GetLong()),
                               console::kSpeedTestMinLength, console::kSpeedTestMaxLength);

  // A folder that cannot be named or a thread that cannot start: nothing runs, the dialog
  // stays usable, and the log says why as for a folder that cannot be made.
  auto failed = [this](const std::string& folder, const std::string& error) {
    AppendLog(LoadResString(21521) + folder + ".");
    AppendLog(error);
  };
  const std::filesystem::path location(m_location);
  auto folder = console::SpeedTestFolder(location);
  if (!folder) {
    failed((location / console::kSpeedTestFolderName).string(), folder.error().message());
    return;
  }
  StopWorker();  // a finished one
  m_worker = std::make_unique<Run>(*folder, m_originators, m_averageLength,
                                   [this] { CallAfter(&CStorageSpeedTestDlg::OnFinished); });
  if (const auto started = m_worker->Start()) {
    m_worker.reset();
    failed(folder->string(), started.message());
    return;
  }
  m_startTime = m_lastLineTime = std::chrono::steady_clock::now();
  m_lastTotal = 0;
  AppendLog(LoadResString(21513) + folder->string());
  AppendLog(LoadResString(21514) + m_formatter->FormatNumber(m_originators) +
            LoadResString(21525) + m_formatter->FormatNumber(m_averageLength));
  AppendLog(LoadResString(21524));
  SetRunning(true);
  m_timer.Start(kProgressPeriodMs);
}

void CStorageSpeedTestDlg::OnStop() {
  if (!m_running || !m_worker) return;
  AppendLog(LoadResString(21516));
  m_worker->Stop();
  m_stop->Disable();
}

void CStorageSpeedTestDlg::OnCancel() {
  if (!m_running) {
    if (IsModal()) EndModal(wxID_CANCEL);
    return;
  }
  // The window stays until the queue has drained and the folder is gone.
  m_closeWhenStopped = true;
  AppendLog(LoadResString(21516));
  if (m_worker) m_worker->Stop();
  m_stop->Disable();
  m_close->Disable();
}

void CStorageSpeedTestDlg::ShowProgress() {
  if (!m_worker) return;
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t total = m_worker->Total();
  AppendLog(console::SpeedTestProgressLine(*m_formatter, Seconds(now - m_startTime),
                                           Seconds(now - m_lastLineTime), total, m_lastTotal,
                                           m_worker->Bytes()));
  m_lastTotal = total;
  m_lastLineTime = now;
}

void CStorageSpeedTestDlg::OnFinished() {
  // The command may have stopped and destroyed the worker after the window ended.
  if (!m_worker || !m_worker->IsDone()) return;
  m_timer.Stop();
  (void)m_worker->Join();
  const std::string folder = m_worker->Folder().string();
  if (!m_worker->Error().empty()) {
    AppendLog(LoadResString(21521) + folder + ".");
    AppendLog(m_worker->Error());
  } else {
    ShowProgress();
    AppendLog(LoadResString(21517));
    AppendLog(m_worker->Deleted() ? LoadResString(21518) + folder + "."
                                  : LoadResString(21519) + folder + ".");
  }
  m_worker.reset();
  SetRunning(false);
  m_close->Enable();
  if (m_closeWhenStopped && IsModal()) EndModal(wxID_CANCEL);
}

void CStorageSpeedTestDlg::StopWorker() {
  if (!m_worker) return;
  m_worker->Stop();
  (void)m_worker->Join();
  m_worker.reset();
  m_timer.Stop();
  if (m_running) SetRunning(false);
}
