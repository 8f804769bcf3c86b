/*
 * Turns a catalog of ODBC data sources and drivers into one choice plus free attribute text. The
 * lists are filled once, in catalog order and unsorted, so a row number is also an index into the
 * catalog's vector; Pick relies on that to get from a selection back to a name. The selections in
 * the controls are the only record of the choice. When one changes, the handlers, PickDataSource
 * and PickDriver call UpdateButtons, which asks Pick whether there is anything to connect with.
 */
#include "Manager/app/dialogs/odbc_source_dlg.h"

#include <utility>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString OdbcText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

COdbcSourceDlg::COdbcSourceDlg(wxWindow* parent, feature::OdbcCatalog catalog)
    : wxDialog(parent, wxID_ANY, OdbcText(15257), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      m_catalog(std::move(catalog)) {
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  const int gap = ConvertDialogToPixels(wxSize(3, 0)).GetWidth();

  // The server's service sees the system data sources; a user data source of this account is
  // listed for completeness but marked as such.
  auto* note = new wxStaticText(this, wxID_ANY, ToWxLines(LoadResString(15272)));
  // Unwrapped, the note would ask for the width of its longest line, and fitting the dialog below
  // would stretch it that far.
  note->Wrap(ConvertDialogToPixels(wxSize(300, 0)).GetWidth());

  auto* sources_label = new wxStaticText(this, wxID_ANY, OdbcText(15273));
  m_sources =
      new wxListCtrl(this, kIdSources, wxDefaultPosition, ConvertDialogToPixels(wxSize(300, 80)),
                     wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME);
  m_sources->AppendColumn(OdbcText(15274), wxLIST_FORMAT_LEFT,
                          ConvertDialogToPixels(wxSize(110, 0)).GetWidth());
  m_sources->AppendColumn(OdbcText(15275), wxLIST_FORMAT_LEFT,
                          ConvertDialogToPixels(wxSize(45, 0)).GetWidth());
  m_sources->AppendColumn(OdbcText(15276), wxLIST_FORMAT_LEFT,
                          ConvertDialogToPixels(wxSize(130, 0)).GetWidth());
  long row = 0;
  // This reads m_catalog because the parameter has been moved from. Rows go in at 0, 1, 2 and so
  // on, matching the vector.
  for (const feature::OdbcDataSourceInfo& source : m_catalog.data_sources) {
    const long at = m_sources->InsertItem(row++, ToWx(source.name));
    m_sources->SetItem(at, 1, OdbcText(source.system ? 15277 : 15278));
    m_sources->SetItem(at, 2, ToWx(source.driver));
  }

  auto* drivers_label = new wxStaticText(this, wxID_ANY, OdbcText(15279));
  m_drivers =
      new wxListBox(this, kIdDrivers, wxDefaultPosition, ConvertDialogToPixels(wxSize(300, 44)));
  for (const std::string& driver : m_catalog.drivers) m_drivers->Append(ToWx(driver));

  auto* attributes_label = new wxStaticText(this, wxID_ANY, OdbcText(15280));
  m_attributes = new wxTextCtrl(this, kIdAttributes);
  // A hint is not part of the value: with nothing typed, Pick gets an empty string.
  m_attributes->SetHint(OdbcText(15281));

  wxStaticText* error = nullptr;
  // An error does not replace the lists, which still show whatever the catalog holds. Without one
  // the pointer stays null and the layout leaves the row out.
  if (!m_catalog.error.empty()) {
    error = new wxStaticText(this, wxID_ANY, ToWxLines(m_catalog.error));
    error->SetForegroundColour(*wxRED);
  }

  auto* help = CreateHelpButton(this, wxID_HELP);
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  m_connect = new wxButton(this, wxID_OK, OdbcText(15282), wxDefaultPosition, button_size);
  auto* cancel = new wxButton(this, wxID_CANCEL, OdbcText(31023), wxDefaultPosition, button_size);
  m_connect->SetDefault();

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(m_connect, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(note, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(sources_label, 0, wxLEFT | wxRIGHT | wxTOP, margin);
  // Height left by the fixed rows is shared 3 to 2 with the drivers: 250 pixels give 150 and 100,
  // as long as neither list falls below its minimum.
  top->Add(m_sources, 3, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
  top->Add(drivers_label, 0, wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_drivers, 2, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
  top->Add(attributes_label, 0, wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(m_attributes, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, gap);
  if (error != nullptr) top->Add(error, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizerAndFit(top);
  SetOpeningSize(*this, wxSize(314, 250));
  CentreOnParent();

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), kHelpKey);
  });
  // One list at a time decides: a data source, or a driver.
  m_sources->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
    event.Skip();
    // wxListBox sends no event for a selection set from code, so the drivers' handler does not run
    // and the lists cannot clear each other in a circle.
    m_drivers->SetSelection(wxNOT_FOUND);
    UpdateButtons();
  });
  m_sources->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent& event) {
    event.Skip();
    UpdateButtons();
  });
  m_sources->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
    if (m_connect->IsEnabled()) EndModal(wxID_OK);
  });
  m_drivers->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
    event.Skip();
    // The search starts after i, so -1 begins at the first row, and a result of -1 ends the loop.
    // State 0 under the selected mask drops the selection but leaves the focus alone.
    for (long i = -1;
         (i = m_sources->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
      m_sources->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    UpdateButtons();
  });
  if (!m_catalog.data_sources.empty()) {
    m_sources->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
  // Needed for an empty catalog too: a new button is enabled, and Connect must start grey when
  // nothing is selected.
  UpdateButtons();
}

// A selected source wins; the driver is looked at only when no source row is selected. With row 2
// selected the result carries data_sources[2].name; with no row GetNextItem gives -1, and driver 0
// yields drivers[0]. With neither, both names stay empty, which UpdateButtons takes as nothing to
// connect with.
sets::OdbcPick COdbcSourceDlg::Pick() const {
  sets::OdbcPick pick;
  const long source = m_sources->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (source >= 0 && static_cast<std::size_t>(source) < m_catalog.data_sources.size()) {
    pick.data_source = m_catalog.data_sources[static_cast<std::size_t>(source)].name;
  } else {
    const int driver = m_drivers->GetSelection();
    if (driver != wxNOT_FOUND && static_cast<std::size_t>(driver) < m_catalog.drivers.size())
      pick.driver = m_catalog.drivers[static_cast<std::size_t>(driver)];
  }
  pick.attributes = FromWx(m_attributes->GetValue());
  return pick;
}

bool COdbcSourceDlg::PickDataSource(const std::string& name) {
  for (std::size_t i = 0; i < m_catalog.data_sources.size(); ++i) {
    // The comparison is exact, and the first match wins if a name occurs twice.
    if (m_catalog.data_sources[i].name != name) continue;
    m_drivers->SetSelection(wxNOT_FOUND);
    m_sources->SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                            wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    UpdateButtons();
    return true;
  }
  return false;
}

bool COdbcSourceDlg::PickDriver(const std::string& name) {
  for (std::size_t i = 0; i < m_catalog.drivers.size(); ++i) {
    if (m_catalog.drivers[i] != name) continue;
    // The source rows have to be cleared, since Pick would otherwise go on returning the source
    // and ignore the driver.
    for (long s = -1;
         (s = m_sources->GetNextItem(s, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1;)
      m_sources->SetItemState(s, 0, wxLIST_STATE_SELECTED);
    m_drivers->SetSelection(static_cast<int>(i));
    UpdateButtons();
    return true;
  }
  return false;
}

// ChangeValue sends no text event, and none is needed: Connect does not depend on the attributes.
void COdbcSourceDlg::SetAttributes(const std::string& text) {
  m_attributes->ChangeValue(ToWx(text));
}

void COdbcSourceDlg::UpdateButtons() {
  const sets::OdbcPick pick = Pick();
  m_connect->Enable(!pick.data_source.empty() || !pick.driver.empty());
}
