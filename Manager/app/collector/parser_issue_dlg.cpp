/*
 * Builds a modal form over a copy of the report body and turns that body plus three typed answers
 * into one JSON text. The constructor lays out the grid and buttons, and a one-shot timer then
 * puts the cursor in the originator row. Sending and saving both pass CheckAnswers first and read
 * the rows through Answers, which commits the open editor. A successful send closes the form,
 * while a failed send or a save leaves it open. Whether sending is possible is decided once, in
 * the constructor.
 */
#include "Manager/app/collector/parser_issue_dlg.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <boost/json/object.hpp>
#include <cstdint>

#include "Manager/RemoteConnection/web_service.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "core/files.h"

namespace {

wxString IssueRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

constexpr char kNotConfiguredNote[] =
    "No web service is set up for this console (\"web_service_host\" and "
    "\"web_service_api_key\" in manager.json): save the report to a file and send the file to "
    "technical support.";

// Called again at each send instead of keeping the constructor's result, so the host and key are
// not stored in the dialog. Without a manager it returns a default-constructed configuration.
WebServiceCfg IssueWebService(IManager* manager) {
  if (manager == nullptr) return {};
  return ReadWebServiceCfg(manager->GetSettings());
}

std::string IssueItemText(const wxPGProperty* item) {
  return item == nullptr ? std::string() : FromWx(item->GetValueAsString());
}

}  // namespace

// The body is copied into m_body, so the caller's object need not outlive the constructor.
CParserIssueDlg::CParserIssueDlg(wxWindow* parent, const boost::json::object& body)
    : ResizableDialog(parent, IssueRes(12301), console::kParserIssueHelpKey, wxSize(400, 170)),
      m_body(body),
      m_focusTimer(this, kFocusTimerId) {
  const WebServiceCfg cfg = IssueWebService(m_manager);
  // Both values are required; a host without a key counts as not configured.
  m_configured = !cfg.host.empty() && !cfg.api_key.empty();

  // Without a web service a line under the grid says where the report can go instead.
  const int grid_height = m_configured ? 134 : 112;
  // In dialog units the grid ends at 7 + 134 = 141, above the buttons at 147. With the note it
  // ends at 7 + 112 = 119, leaving room for the note from 122 to 142. Change these numbers
  // together.
  m_grid = new CPGGridManager(this, kIdGrid, DluPoint(7, 7), DluSize(386, grid_height),
                              wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  SetUpPropertyGrid(*m_grid);
  SetResizePercentWnd(Anchors(), *m_grid, 0, 0, 100, 100);
  if (!m_configured) {
    m_note =
        new wxStaticText(this, wxID_ANY, kNotConfiguredNote, DluPoint(7, 122), DluSize(386, 20));
    m_note->Wrap(DluSize(386, 0).GetWidth());
    SetResizePercentWnd(Anchors(), *m_note, 0, 100, 100, 0);
  }
  AddHelpButton(7, 147);
  m_send = new wxButton(this, kIdSend, IssueRes(12310), DluPoint(103, 147), DluSize(90, 16));
  m_save = new wxButton(this, kIdSave, IssueRes(12311), DluPoint(199, 147), DluSize(120, 16));
  // The row ends at 325 + 68 = 393, the grid's right edge (7 + 386), with gaps of 6 between the
  // buttons.
  auto* cancel =
      new wxButton(this, wxID_CANCEL, IssueRes(31023), DluPoint(325, 147), DluSize(68, 16));
  // The buttons are addressed by id here, so they have to be created before this loop.
  for (int id : {kIdSend, kIdSave, static_cast<int>(wxID_CANCEL)})
    SetResizePercent(Anchors(), id, 100, 100, 0, 0);
  m_send->Enable(m_configured);
  (m_configured ? m_send : m_save)->SetDefault();
  m_send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSend(); });
  m_save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSave(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    // EndModal is valid only inside a modal loop, so the click does nothing when the dialog is
    // shown another way.
    if (IsModal()) EndModal(wxID_CANCEL);
  });
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { OnFocusTimer(); }, kFocusTimerId);

  std::string email;
  if (m_manager != nullptr)
    email = console::ParserIssueEmail(m_manager->GetPreference(console::kParserIssuePreference));

  wxPropertyGrid* grid = Grid();
  m_category = grid->Append(new wxPropertyCategory(IssueRes(12302), "feedback"));
  m_category->SetHelpString(IssueRes(12303));
  m_originator = grid->AppendIn(m_category, new wxStringProperty(IssueRes(12304), "originator"));
  m_originator->SetHelpString(IssueRes(12305));
  m_comments = grid->AppendIn(m_category, new wxStringProperty(IssueRes(12306), "comments"));
  m_comments->SetHelpString(IssueRes(12307));
  m_email = grid->AppendIn(m_category, new wxStringProperty(IssueRes(12308), "email", ToWx(email)));
  m_email->SetHelpString(IssueRes(12309));
  grid->Expand(m_category);
  // The one category stays open: collapsing it would hide every answer.
  m_grid->Bind(wxEVT_PG_ITEM_COLLAPSED, [this](wxPropertyGridEvent& event) {
    event.Skip();
    // The expansion is deferred with CallAfter so that the grid finishes handling the collapse
    // before its state changes again.
    if (event.GetProperty() == m_category) CallAfter([this] { Grid()->Expand(m_category); });
  });
  FinishAnchors();

  grid->SetFocus();
  // False selects the row without focusing its editor; the timer does that once events are being
  // processed.
  grid->SelectProperty(m_originator, false);
  m_focusTimer.StartOnce(kFocusDelayMs);
}

CParserIssueDlg::~CParserIssueDlg() {
  if (m_focusTimer.IsRunning()) m_focusTimer.Stop();
}

wxPropertyGrid* CParserIssueDlg::Grid() const { return m_grid->Grid(); }

// A dialog closed within the 50 ms delay still has its timer pending, so it is stopped here before
// the caller gets the code.
int CParserIssueDlg::DoModal() {
  const int code = ResizableDialog::DoModal();
  if (m_focusTimer.IsRunning()) m_focusTimer.Stop();
  return code;
}

void CParserIssueDlg::OnFocusTimer() {
  m_focusTimer.Stop();
  FocusOriginator();
}

void CParserIssueDlg::FocusOriginator() {
  wxPropertyGrid* grid = Grid();
  grid->SetFocus();
  if (grid->GetSelection() != m_originator) grid->SelectProperty(m_originator, false);
  // The editor with its whole text selected, ready to be typed over.
  grid->SelectProperty(m_originator, true);
  // The cast gives null when no text editor is open, and then the row merely stays selected.
  if (auto* editor = dynamic_cast<wxTextCtrl*>(grid->GetEditorControl())) {
    editor->SetFocus();
    editor->SelectAll();
  }
}

// Text still being typed lives in the editor control, not in the property, so it is committed
// before the values are read. Without this the last edit could be missing from the report.
console::ParserIssueAnswers CParserIssueDlg::Answers() const {
  Grid()->CommitChangesFromEditor();
  return {IssueItemText(m_originator), IssueItemText(m_comments), IssueItemText(m_email)};
}

void CParserIssueDlg::SetAnswers(const console::ParserIssueAnswers& answers) {
  m_originator->SetValue(ToWx(answers.originator));
  m_comments->SetValue(ToWx(answers.comments));
  m_email->SetValue(ToWx(answers.email));
}

std::string CParserIssueDlg::ReportText() const {
  return console::ParserIssueReportText(m_body, Answers());
}

// Tests the trimmed originator, so one that trims to nothing is refused. The rows themselves are
// not changed, and callers that need trimmed text must trim again.
bool CParserIssueDlg::CheckAnswers() {
  if (!console::TrimAnswers(Answers()).originator.empty()) return true;
  wxMessageDialog box(this, IssueRes(12312), IssueRes(12301), wxOK | wxICON_WARNING);
  box.ShowModal();
  FocusOriginator();
  return false;
}

void CParserIssueDlg::OnSend() {
  if (!m_configured || !CheckAnswers()) return;
  // One snapshot supplies both the report and the remembered e-mail, so the two cannot differ.
  const console::ParserIssueAnswers answers = console::TrimAnswers(Answers());
  const std::string text = console::ParserIssueReportText(m_body, answers);
  boost::system::result<std::string> sent = std::string();
  {
    // The inner block restores the normal cursor before a message box opens; the result is
    // declared outside it to survive.
    wxBusyCursor busy;
    sent = SendHttpsPOST(IssueWebService(m_manager), console::kParserIssuePath, text);
  }
  if (!sent) {
    // The dialog stays so that the report can still be saved.
    wxMessageDialog box(this, IssueRes(12314), IssueRes(12301), wxOK | wxICON_ERROR);
    box.ShowModal();
    return;
  }
  // Reached only after a successful send. An empty address leaves the stored one untouched, and a
  // failure to store it is ignored because the report has already gone out.
  if (!answers.email.empty() && m_manager != nullptr)
    (void)m_manager->SetPreference(console::kParserIssuePreference,
                                   console::ParserIssueEmailPreference(answers.email));
  wxMessageDialog box(this, IssueRes(12313), IssueRes(12301), wxOK | wxICON_INFORMATION);
  box.ShowModal();
  if (IsModal()) EndModal(wxID_OK);
}

void CParserIssueDlg::OnSave() {
  if (!CheckAnswers()) return;
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), "parser-issue",
                   IssueRes(31016) + " (*.json)|*.json", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (ask.ShowModal() != wxID_OK) return;
  std::filesystem::path path(FromWx(ask.GetPath()));
  // A name without an extension gets one: "parser-issue" becomes "parser-issue.json", while
  // "report.txt" stays as typed.
  if (!path.has_extension()) path.replace_extension(".json");
  SaveTo(path);
}

// Does not check the answers itself; OnSave does that before asking for a path.
bool CParserIssueDlg::SaveTo(const std::filesystem::path& file) {
  auto written = core::WriteFileData(file, ReportText(), core::WriteMode::Overwrite);
  if (written) return true;
  wxMessageDialog box(this, IssueRes(12315), IssueRes(12301), wxOK | wxICON_ERROR);
  box.ShowModal();
  return false;
}

void RegisterParserIssueOpener(DialogOpeners& openers) {
  // The dialog lives on the stack for the length of the modal run, and its result code is dropped.
  openers.parser_issue = [](wxWindow* owner, const boost::json::object& payload) {
    CParserIssueDlg dlg(owner, payload);
    dlg.DoModal();
  };
}
