/*
 * Builds a modal dialog whose property grid holds the options while they are edited. The
 * constructor lays out the controls, reads the settings once and turns each option into a grid
 * row. Row names tie the parts together: Shown() finds the rows by the names the constructor gave
 * them and rebuilds a ManagerOptions from their values. Nothing is stored until OnOk() merges that
 * result into the settings, so Cancel just ends the dialog. The grid manager must exist before
 * Grid(), Row() or ShowDescription() is called, since all three go through it.
 */
#include "Manager/app/frame/manager_dlg.h"

#include <cstdint>

#include <boost/json.hpp>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/propgrid/propgrid.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/sets_network.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/version_check.h"

namespace {

wxString OptText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// One text row of the grid: the property name Shown() looks up, and the string ids of its caption
// and help.
struct FormatRow {
  const char* name;
  std::uint32_t caption;
  std::uint32_t help;
};
// The constructor pairs these rows by index with its `formats` array, so both must keep the same
// order: index 2 joins "long_time_fmt" and caption 12021 to options.long_time_fmt.
constexpr FormatRow kFormatRows[] = {
    {"long_date_fmt", 12017, 12018},
    {"short_date_fmt", 12019, 12020},
    {"long_time_fmt", 12021, 12022},
    {"short_time_fmt", 12023, 12024},
};

}  // namespace

CManagerDlg::CManagerDlg(wxWindow* owner)
    : ResizableDialog(owner, OptText(12000), kKey, wxSize(274, 258)) {
  auto* icon = new wxStaticBitmap(
      this, wxID_ANY, wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX),
      DluPoint(7, 9));
  (void)icon;
  // A label rather than an edit box: a read-only box takes the focus and shows its frame.
  m_about = new wxStaticText(this, kIdAbout,
                             OptText(12000) + " " + ToWx(console::kManagerVersion),
                             DluPoint(40, 16), DluSize(227, 14), wxST_NO_AUTORESIZE);
  // GetFont() returns a copy, so the changes show only after SetFont(); a 9 point font becomes 11
  // point bold.
  wxFont bold = m_about->GetFont();
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  bold.SetPointSize(bold.GetPointSize() + 2);
  m_about->SetFont(bold);

  m_manager_grid = new CPGGridManager(this, kIdGrid, DluPoint(7, 47), DluSize(260, 180),
                                      wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  SetUpPropertyGrid(*m_manager_grid);
  AddHelpButton(7, 235);
  auto* ok = new wxButton(this, wxID_OK, OptText(31022), DluPoint(131, 235), DluSize(64, 16));
  auto* cancel =
      new wxButton(this, wxID_CANCEL, OptText(31023), DluPoint(203, 235), DluSize(64, 16));
  ok->SetDefault();
  SetResizePercentWnd(Anchors(), *m_about, 0, 0, 100, 0);
  SetResizePercentWnd(Anchors(), *m_manager_grid, 0, 0, 100, 100);
  SetResizePercent(Anchors(), wxID_OK, 100, 100, 0, 0);
  SetResizePercent(Anchors(), wxID_CANCEL, 100, 100, 0, 0);
  // Neither handler skips its event, so wx's own OK handling does not run and a false from OnOk()
  // leaves the dialog open.
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (OnOk()) EndModal(wxID_OK);
  });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });

  // Without a manager the rows are filled from an empty settings object, so the dialog can still
  // open.
  const console::ManagerOptions options = console::ReadManagerOptions(
      m_manager != nullptr ? m_manager->GetSettings() : boost::json::object());
  wxPropertyGrid* grid = Grid();
  wxPGProperty* behavior = grid->Append(new wxPropertyCategory(OptText(12002), "behavior"));
  behavior->SetHelpString(OptText(12003));
  auto add_flag = [&](const char* name, std::uint32_t caption, std::uint32_t help, bool value) {
    auto* row = new CPGIYesNo(OptText(caption), name, value);
    row->SetHelpString(OptText(help));
    grid->AppendIn(behavior, row);
  };
  add_flag("auto_connect_local", 12004, 12005, options.auto_connect_local);
  add_flag("check_updates", 12009, 12010, options.check_updates);
  add_flag("warn_version_mismatch", 12049, 12050, options.warn_version_mismatch);

  wxPGProperty* appearance = grid->Append(new wxPropertyCategory(OptText(12014), "appearance"));
  appearance->SetHelpString(OptText(12015));
  wxPGChoices languages;
  languages.Add(OptText(12007), 0);
  auto* language = new wxEnumProperty(OptText(12012), "ui_language", languages, 0);
  language->SetHelpString(ToWxLines(LoadResString(12006)));
  grid->AppendIn(appearance, language);
  // Pointers into `options`, which lives until the constructor ends; the rows get their own
  // converted text.
  const std::string* formats[] = {&options.long_date_fmt, &options.short_date_fmt,
                                  &options.long_time_fmt, &options.short_time_fmt};
  for (std::size_t i = 0; i < std::size(kFormatRows); ++i) {
    auto* row = new CFormatField(OptText(kFormatRows[i].caption), kFormatRows[i].name,
                                 ToWx(*formats[i]));
    row->SetHelpString(OptText(kFormatRows[i].help));
    grid->AppendIn(appearance, row);
  }
  grid->ExpandAll();

  ShowDescription();
  // wx empties the help panel when the selection goes; the dialog's own description returns.
  m_manager_grid->Bind(wxEVT_PG_SELECTED, [this](wxPropertyGridEvent& event) {
    event.Skip();
    // Deferred until the grid has finished with this event; ShowDescription() then looks at the
    // selection again, as it may have changed meanwhile.
    if (event.GetProperty() == nullptr) CallAfter([this] { ShowDescription(); });
  });
  m_manager_grid->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    CallAfter([this] { ShowDescription(); });
  });
  FinishAnchors();
  Grid()->SetFocus();
}

wxPropertyGrid* CManagerDlg::Grid() const { return m_manager_grid->Grid(); }

// Null when no row has that name; Shown() allows for it.
wxPGProperty* CManagerDlg::Row(const char* name) const {
  return Grid()->GetPropertyByName(name);
}

// Acts only when nothing is selected, so a selected row's own help text is not overwritten.
void CManagerDlg::ShowDescription() {
  if (Grid()->GetSelection() == nullptr)
    m_manager_grid->SetDescription(OptText(12000), OptText(12001));
}

console::ManagerOptions CManagerDlg::Shown() const {
  console::ManagerOptions options;
  // A row that is missing or of another type counts as yes.
  auto flag = [this](const char* name) {
    const auto* row = dynamic_cast<const CPGIYesNo*>(Row(name));
    return row == nullptr || row->IsYes();
  };
  // A missing row or a null value gives an empty string; GetString() is not called on a null
  // variant.
  auto text = [this](const char* name) {
    const wxPGProperty* row = Row(name);
    return row == nullptr || row->GetValue().IsNull() ? std::string()
                                                      : FromWx(row->GetValue().GetString());
  };
  options.auto_connect_local = flag("auto_connect_local");
  options.check_updates = flag("check_updates");
  options.warn_version_mismatch = flag("warn_version_mismatch");
  options.long_date_fmt = text("long_date_fmt");
  options.short_date_fmt = text("short_date_fmt");
  options.long_time_fmt = text("long_time_fmt");
  options.short_time_fmt = text("short_time_fmt");
  return options;
}

// Commits first because Shown() reads the rows' values, not the text being typed. The settings are
// read again here, so other keys changed while the dialog was open are not put back to their old
// values.
bool CManagerDlg::OnOk() {
  // A value still in its editor box counts as entered.
  Grid()->CommitChangesFromEditor();
  if (m_manager == nullptr) return false;
  boost::json::object settings = m_manager->GetSettings();
  console::MergeManagerOptions(settings, Shown());
  // On failure the shell has shown "Unable to Save Manager Settings"; the values stay for
  // another try.
  return static_cast<bool>(m_manager->SetSettings(settings));
}
