/*
 * Edits one message parser beside a sample message and shows live what the parser makes of it.
 * Each edit of the sample or the grid restarts a one-shot timer; when it runs out, RunTest reads
 * both and writes the outcome to the result box. m_parser stays as it was on opening until a save
 * succeeds, so it is the yardstick for unsaved changes and the source of the id and stamp. Saving
 * reads the grid with checks and goes through IParsers, while import and export exchange parser
 * and sample as JSON.
 */
#include "Manager/app/collector/parser_dlg.h"

#include <utility>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>

#include "Manager/Settings/sets_page.h"
#include "Manager/Settings/value_items.h"
#include "Manager/app/base/close_question.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/parser_grid.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/parser_sections.h"
#include "Manager/shell/user_dialogs.h"
#include "core/files.h"
#include "storage/parser_json.h"

namespace json = boost::json;

namespace {

constexpr int kIdParserSample = 3026;
constexpr int kIdParserResult = 3015;
constexpr int kIdParserImportExport = 3043;
constexpr int kIdParserApply = 3032;
constexpr int kIdParserCancel = 3042;
constexpr int kIdParserHelp = 1000;
constexpr int kIdParserExport = 1006;
constexpr int kIdParserImport = 1007;

wxString DText(std::uint32_t id) { return ToWx(LoadResString(id)); }

wxString ParserFileTypes() {
  return DText(10412) + " (*.parser)|*.parser|" + DText(31016) + " (*.json)|*.json";
}

// The console's fixed-pitch face for message text; the desktop's own when it lacks that one.
void SetTeletypeFont(wxTextCtrl& box) {
  wxFont base = box.GetFont();
  if (!base.IsOk()) base = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  wxFont font(wxFontInfo(base.GetFractionalPointSize())
                  .Family(wxFONTFAMILY_TELETYPE)
                  .FaceName("Courier New"));
  if (!font.IsOk())
    font = wxFont(wxFontInfo(base.GetFractionalPointSize()).Family(wxFONTFAMILY_TELETYPE));
  box.SetFont(font);
}

}  // namespace

CParserDlg::CParserDlg(wxWindow* parent, const strg::Parser& parser, bool read_only)
    : CParserDlg(parent, parser, read_only, *GetConsoleInterface<IParsers>()) {}

// An id of -1 marks a parser that is not stored yet; it selects the captions, the AddParser path
// in OnApply and the error texts. m_manager may be null and is tested before the split is loaded
// or saved.
CParserDlg::CParserDlg(wxWindow* parent, const strg::Parser& parser, bool read_only,
                       IParsers& parsers)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX, kHelpKey),
      m_parser(parser),
      m_readOnly(read_only),
      m_new(parser.id == -1),
      m_parsers(&parsers),
      m_manager(GetConsoleInterface<IManager>()),
      m_testTimer(this, kTestTimerId) {
  Build();
}

CParserDlg::~CParserDlg() {
  // The grid commits an open row editor while it is destroyed and tells its handlers, which
  // restart the timer: the children go while the timer is still there, with the test off.
  m_destroying = true;
  m_testTimer.Stop();
  // Left to the base class, the children would go only after this class's members, the timer among
  // them, had been destroyed.
  DestroyChildren();
}

void CParserDlg::Build() {
  if (m_new)
    SetTitle(DText(10400));
  else if (m_readOnly)
    SetTitle(DText(10412) + " (" + DText(31108) + ")");
  else
    SetTitle(DText(10401));

  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  const int gap = ConvertDialogToPixels(wxSize(3, 0)).GetWidth();

  auto* sample_label = new wxStaticText(this, 3012, DText(10402));
  m_sample = new wxTextCtrl(this, kIdParserSample, wxString(), wxDefaultPosition,
                            ConvertDialogToPixels(wxSize(530, 34)),
                            wxTE_MULTILINE | wxTE_WORDWRAP);
  auto* down_marks = new wxStaticText(this, 3013, ToWx("\u25BC\u25BC\u25BC"));
  auto* result_label = new wxStaticText(this, 3051, DText(10413));
  m_grid = new CPGridParser();
  m_grid->Create(this);
  m_grid->SetMinSize(ConvertDialogToPixels(wxSize(200, 120)));
  auto* arrows = new wxStaticText(this, 3014, ToWx("\u25B6\n\u25B6\n\u25B6"), wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  m_result = new wxTextCtrl(this, kIdParserResult, wxString(), wxDefaultPosition,
                            ConvertDialogToPixels(wxSize(200, 120)),
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
  SetTeletypeFont(*m_sample);
  SetTeletypeFont(*m_result);

  auto* help = CreateHelpButton(this, kIdParserHelp);
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  m_importExport = new wxButton(this, kIdParserImportExport, DText(31167) + ToWx(" \u25BE"),
                                wxDefaultPosition, ConvertDialogToPixels(wxSize(84, 16)));
  m_apply = new wxButton(this, kIdParserApply, DText(m_new ? 31040 : 31022), wxDefaultPosition,
                         button_size);
  auto* cancel = new wxButton(this, kIdParserCancel, DText(31023), wxDefaultPosition,
                              button_size);
  m_apply->SetDefault();
  m_apply->Enable(!m_readOnly);

  // Sample over the two halves, which share the rest of the height 1 : 4; grid and result
  // share the width.
  auto* left = new wxBoxSizer(wxVERTICAL);
  left->Add(down_marks, 0, wxBOTTOM, gap);
  left->Add(m_grid, 1, wxEXPAND);
  auto* middle = new wxBoxSizer(wxVERTICAL);
  // Pushes the arrows down by the height of the marks and their gap, so they begin level with the
  // top of the grid.
  middle->AddSpacer(down_marks->GetBestSize().GetHeight() + gap);
  middle->Add(arrows, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, gap);
  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(result_label, 0, wxBOTTOM, gap);
  right->Add(m_result, 1, wxEXPAND);
  auto* halves = new wxBoxSizer(wxHORIZONTAL);
  halves->Add(left, 1, wxEXPAND);
  halves->Add(middle, 0, wxEXPAND);
  halves->Add(right, 1, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap * 2);
  buttons->Add(m_importExport, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(m_apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(sample_label, 0, wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_sample, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin / 2);
  top->Add(halves, 4, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(544, 309));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, m_manager, kHelpKey);
  });
  m_importExport->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowImportExportMenu(); });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  // The button ends at once; Escape and the close box ask first.
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  AskBeforeClosing(*this, [this] { OnCancelAsk(); });

  // The live test waits for a pause: every edit of the sample or of the grid (a value, the
  // text of a row's editor, a section added, moved or deleted) starts the countdown again.
  m_sample->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
    event.Skip();
    RestartTest();
  });
  // This event comes once a value has been committed; the text event below covers typing in a row
  // editor that is still open.
  m_grid->GridManager()->Bind(wxEVT_PG_CHANGED, [this](wxPropertyGridEvent& event) {
    event.Skip();
    RestartTest();
  });
  m_grid->GridManager()->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
    event.Skip();
    RestartTest();
  });
  m_grid->m_onSectionsChanged = [this] { RestartTest(); };
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    m_testTimer.Stop();
    RunTest();
  }, kTestTimerId);
}

int CParserDlg::DoModal() {
  m_grid->LoadParser(m_parser);
  m_sample->ChangeValue(ToWxLines(m_parser.message_example));
  // ChangeValue sends no text event, so the first test is started by hand.
  RestartTest();

  double split = kDefaultSplit;
  if (m_manager != nullptr) m_manager->LoadWindowSplit(kHelpKey, FromWx(GetName()), split);
  // The split is a fraction of the grid's width, so Layout must run before it is applied, to give
  // the grid its real size. A split of 0.4 in a grid 500 wide puts the splitter at 200, and
  // closing stores 200 / 500 = 0.4 again.
  Layout();
  wxPropertyGrid* grid = m_grid->Grid();
  grid->SetSplitterPosition(static_cast<int>(split * grid->GetClientSize().GetWidth()));
  CentreOnParent();

  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  m_testTimer.Stop();
  // A grid without width has no fraction to save, and the division below needs a width above zero.
  const int width = grid->GetClientSize().GetWidth();
  if (m_manager != nullptr && width > 0)
    m_manager->SaveWindowSplit(kHelpKey, FromWx(GetName()),
                               static_cast<double>(grid->GetSplitterPosition()) / width);
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

// StartOnce on a running timer starts it over, so a burst of typing leads to a single test,
// kTestDelayMs after the last change.
void CParserDlg::RestartTest() {
  if (!m_destroying) m_testTimer.StartOnce(kTestDelayMs);
}

std::string CParserDlg::SampleText() const {
  return sets::LinesFromControl(FromWx(m_sample->GetValue()));
}

// Also called straight from ImportFile, so a countdown still pending is dropped to save a second
// run. An empty sample gets a hint and the parser is not called. A failed parse puts its message
// in the result box and opens no dialog, as half-typed settings are normal here.
void CParserDlg::RunTest() {
  m_testTimer.Stop();
  const std::string sample = SampleText();
  if (sample.empty()) {
    m_result->ChangeValue(DText(10411));
    return;
  }
  const std::string tested = console::StripTestPriority(sample);
  strg::Parser parser;
  // False here as in ShownParser and OnExport; only OnApply passes true and handles CSetsError.
  // This method makes no commit call of its own, since it can run while the user is still typing
  // in a row.
  m_grid->ReadParser(parser, false);
  auto result = m_parsers->ParseMessage(parser, tested);
  // A lost remote session may have closed the dialog meanwhile; the box is still there.
  m_result->ChangeValue(ToWxLines(result ? *result : result.error().message()));
}

// Commits the open editor first, or a value still being typed could be missed. Id and stamp are
// copied from m_parser so that the comparison in OnCancelAsk turns on what the user can edit.
strg::Parser CParserDlg::ShownParser() const {
  strg::Parser shown;
  m_grid->Grid()->CommitChangesFromEditor();
  m_grid->ReadParser(shown, false);
  shown.id = m_parser.id;
  shown.stamp = m_parser.stamp;
  shown.message_example = SampleText();
  return shown;
}

// Brings the user back to the setting that OnApply refused; an unknown name does nothing. A text
// editor gets its whole content selected, so that typing replaces it.
void CParserDlg::FocusItem(const std::string& name) {
  wxPropertyGrid* grid = m_grid->Grid();
  wxPGProperty* item = grid->GetPropertyByName(ToWx(name));
  if (item == nullptr) return;
  grid->EnsureVisible(item);
  grid->SelectProperty(item, true);
  m_grid->GridManager()->SetDescription(item->GetLabel(), item->GetHelpString());
  if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  } else if (wxWindow* editor = grid->GetEditorControl()) {
    editor->SetFocus();
  }
}

// Ends the dialog only after a successful save; a refused value or a failed save leaves the edits
// in place for another try.
void CParserDlg::OnApply() {
  if (m_readOnly) return;
  m_grid->Grid()->CommitChangesFromEditor();
  strg::Parser parser;
  try {
    m_grid->ReadParser(parser, true);
  } catch (const CSetsError& error) {
    wxPropertyGrid* grid = m_grid->Grid();
    if (wxPGProperty* item = grid->GetPropertyByName(ToWx(error.item))) {
      grid->EnsureVisible(item);
      // Selected without focus, just to be in view behind the message box; FocusItem moves the
      // focus once the box has closed.
      grid->SelectProperty(item, false);
    }
    wxMessageDialog box(this, ToWxLines(error.message), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    FocusItem(error.item);
    return;
  }
  parser.id = m_parser.id;
  parser.message_example = SampleText();

  boost::system::error_code failed;
  if (m_new) {
    auto added = m_parsers->AddParser(parser);
    if (added) {
      m_parser = std::move(parser);
      // Set after the move, which would otherwise overwrite it with the -1 of the new parser.
      m_parser.id = *added;
    } else {
      failed = added.error();
    }
  } else {
    auto edited = m_parsers->EditParser(parser);
    if (edited) {
      parser.stamp = m_parser.stamp;
      m_parser = std::move(parser);
    } else {
      failed = edited.error();
    }
  }
  if (!failed) {
    EndModal(wxID_OK);
    return;
  }
  // A lost session has ended this dialog already.
  if (!IsModal()) return;
  CErrMessageDlg dlg(LoadResString(m_new ? 10466 : 10467), this);
  // A name already in use gets a text of its own; other errors show the message they carry.
  dlg.Message = console::IsNameTakenError(failed) ? LoadResString(31103) : failed.message();
  dlg.SupportKeyword = m_new ? "BRD_ERR_ADD_SYSLOG_PARSER" : "BRD_ERR_EDIT_SYSLOG_PARSER";
  dlg.DoModal();
}

// Asks only when something would be lost: id and stamp are equal by construction, so a difference
// lies in the grid or the sample. A read-only window closes without asking.
void CParserDlg::OnCancelAsk() {
  if (!m_readOnly && !(ShownParser() == m_parser)) {
    wxMessageDialog box(this, DText(31025), DText(31024), wxOK | wxCANCEL | wxICON_WARNING);
    if (box.ShowModal() != wxID_OK) return;
  }
  EndModal(wxID_CANCEL);
}

void CParserDlg::ShowImportExportMenu() {
  wxMenu menu;
  menu.Append(kIdParserExport, DText(31005));
  menu.Append(kIdParserImport, DText(31006));
  // The button's lower left corner in the dialog's client coordinates, which the popup call
  // expects: a button at (20, 280) that is 26 high gives (20, 306).
  const wxPoint below(m_importExport->GetPosition().x,
                      m_importExport->GetPosition().y + m_importExport->GetSize().GetHeight());
  switch (GetPopupMenuSelectionFromUser(menu, below)) {
    case kIdParserExport:
      OnExport();
      return;
    case kIdParserImport:
      OnImport();
      return;
    default:
      return;
  }
}

void CParserDlg::OnExport() {
  strg::Parser parser;
  m_grid->Grid()->CommitChangesFromEditor();
  m_grid->ReadParser(parser, false);
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), ToWx(parser.name), ParserFileTypes(),
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (ask.ShowModal() != wxID_OK) return;
  std::filesystem::path path(FromWx(ask.GetPath()));
  // Only a name that came back without an extension gets one: "fw" becomes "fw.parser", while
  // "fw.json" stays.
  if (!path.has_extension()) path.replace_extension(".parser");
  parser.message_example = SampleText();
  // The id of a parser not yet stored, so the file carries no id from this storage.
  parser.id = -1;
  auto written = core::WriteFileData(path, json::serialize(json::value_from(parser)),
                                     core::WriteMode::Overwrite);
  if (written) return;
  // A parser the user believes saved but that is not on disk is lost work: say so.
  CErrMessageDlg err("Failed to Export Configuration", this);
  err.Message = written.error().message();
  err.SupportKeyword = "BRD_ERR_EXPORT_SYSLOG_PARSER";
  err.DoModal();
}

void CParserDlg::OnImport() {
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), wxString(), ParserFileTypes(),
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (ask.ShowModal() != wxID_OK) return;
  ImportFile(std::filesystem::path(FromWx(ask.GetPath())));
}

// True once the file's parser is in the window; nothing is stored until OnApply. m_parser is not
// touched, so an import that differs from it counts as an unsaved change when the window is closed
// with Escape.
bool CParserDlg::ImportFile(const std::filesystem::path& file) {
  auto read = core::ReadJsonFile(file, kMaxImportBytes);
  // Each step yields null if the one before did, so a file that cannot be read, is not an object
  // or has no version text ends in the same refusal. The version has to be the string "7"; a
  // number 7 is refused too.
  const json::object* object = read ? read->if_object() : nullptr;
  const json::value* version = object != nullptr ? object->if_contains("version") : nullptr;
  const json::string* text = version != nullptr ? version->if_string() : nullptr;
  if (text == nullptr || *text != "7") {
    wxMessageDialog box(this, DText(12107), DText(10412), wxOK | wxICON_WARNING);
    box.ShowModal();
    return false;
  }
  // The dialog's own id stays: an import replaces the parser it was opened for.
  const strg::Parser imported = json::value_to<strg::Parser>(*read);
  m_sample->ChangeValue(ToWxLines(imported.message_example));
  m_grid->LoadParser(imported);
  RunTest();
  return true;
}
