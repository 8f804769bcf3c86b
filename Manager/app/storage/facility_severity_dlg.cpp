/*
 * Lets the user edit the display names of syslog severities and facilities in a grid with one
 * category for each. The constructor fills the grid from the formatter's cached names and keeps
 * those names as a baseline, and both Apply and cancel compare the grid with it to decide what to
 * store or whether to ask. Apply commits the open editor, refuses empty names, then stores the
 * changed lists one after the other. Message boxes and storage calls can outlast the modal run, so
 * these paths test IsModal again before they touch or end the dialog.
 */
#include "Manager/app/storage/facility_severity_dlg.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <exception>
#include <string_view>

#include "Manager/app/base/close_question.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/blob_list_model.h"
#include "Manager/shell/interfaces.h"
#include "syslog/enclosure.h"

namespace {

wxString FsText(std::uint32_t id) { return ToWx(LoadResString(id)); }

constexpr char kTitle[] = "Severity and Facility Names";
// A fraction of the grid's client width, not pixels: on a grid 400 pixels wide the splitter starts
// at 200.
constexpr double kDefaultSplit = 0.5;
constexpr char kGridDescription[] =
    "Customize facility and severity level names to adapt Brindle to your use case.";

// Copies the table in its own order, so an entry's index is also the number shown in its row's
// caption.
template <typename Table>
std::vector<std::string> StandardNames(const Table& table) {
  std::vector<std::string> names;
  for (std::string_view name : table) names.emplace_back(name);
  return names;
}

}  // namespace

CFacilitySeverityDlg::CFacilitySeverityDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, kTitle, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      m_storage(GetConsoleInterface<IStorageExtra>()) {
  // Without storage the dialog still opens, but read-only. StoreNames uses m_storage without a
  // check of its own and relies on OnBnApply returning early when this flag is set.
  m_readOnly = m_storage == nullptr || !m_storage->GetCustomNamesAccess();
  if (m_readOnly) SetTitle(wxString(kTitle) + " (" + FsText(31108) + ")");

  auto* help = CreateHelpButton(this, kIdEditorHelp);
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  m_apply = new wxButton(this, 3032, FsText(31022), wxDefaultPosition, button_size);
  auto* cancel = new wxButton(this, kIdEditorCancel, FsText(31023), wxDefaultPosition,
                              button_size);
  m_apply->SetDefault();
  m_apply->Enable(!m_readOnly);
  m_grid = new CPGGridManager(this, 3079, wxDefaultPosition,
                              ConvertDialogToPixels(wxSize(250, 213)));
  SetUpPropertyGrid(*m_grid);
  // The grid's own description while no row is selected; wx clears the panel after its own
  // handling of a selection change, so it is set again once that is done.
  m_grid->SetDescription(wxString(), kGridDescription);
  m_grid->Bind(wxEVT_PG_SELECTED, [this](wxPropertyGridEvent& event) {
    event.Skip();
    // The selection is read when the deferred call runs, not taken from the event, because it may
    // have changed by then.
    CallAfter([this] {
      if (m_grid->GetGrid()->GetSelection() == nullptr)
        m_grid->SetDescription(wxString(), kGridDescription);
    });
  });

  // The names as loaded: the caches', an empty one (after a failed read) as its standard name.
  const IFormatter* formatter = GetConsoleInterface<IFormatter>();
  std::vector<std::string> cached_severities, cached_facilities;
  // Each list is filled to its fixed length even without a formatter, so position n keeps meaning
  // number n when it is paired with the standard names.
  for (unsigned n = 0; n < kSeverities; ++n)
    cached_severities.push_back(formatter ? formatter->GetSeverityName(static_cast<int>(n)) : "");
  for (unsigned n = 0; n < kFacilities; ++n)
    cached_facilities.push_back(formatter ? formatter->GetFacilityName(static_cast<int>(n)) : "");
  const std::vector<std::string> standard_severities =
      StandardNames(syslog::DefaultSeverityNames());
  const std::vector<std::string> standard_facilities =
      StandardNames(syslog::DefaultFacilityNames());
  // These lists both fill the grid and serve as the baseline, so an untouched grid holds just what
  // it is later compared with.
  m_loadedSeverities = console::LoadedCustomNames(cached_severities, standard_severities);
  m_loadedFacilities = console::LoadedCustomNames(cached_facilities, standard_facilities);

  wxPropertyGrid* grid = m_grid->GetGrid();
  // Appends one category with a row for each standard name and returns it for later reading. The
  // loop runs over `standard` but also indexes `loaded`, which must therefore be at least as long.
  auto add_category = [&](const char* caption, const char* name, const char* description,
                          const std::vector<std::string>& standard,
                          const std::vector<std::string>& loaded, const char* item_help) {
    wxPGProperty* category = grid->Append(new wxPropertyCategory(caption, name));
    category->SetHelpString(description);
    for (std::size_t n = 0; n < standard.size(); ++n) {
      wxArrayString choice;
      choice.Add(ToWx(standard[n]));
      // Row 3 of "severity" is captioned "(3) " plus its standard name and has the internal name
      // "severity3". The caption keeps the standard name, so a renamed row can still be
      // recognised.
      const wxString caption_n = wxString::Format("(%d) ", static_cast<int>(n)) + choice[0];
      // An editable enum accepts typed text besides its single choice, so picking from the
      // drop-down puts the standard name back.
      auto* item = new wxEditEnumProperty(caption_n, wxString::Format("%s%d", name, int(n)),
                                          choice, wxArrayInt(), ToWx(loaded[n]));
      grid->AppendIn(category, item)->SetHelpString(item_help);
    }
    grid->Expand(category);
    return category;
  };
  m_severities = add_category("Severity Level Names", "severity",
                              "Sets custom severity level names.", standard_severities,
                              m_loadedSeverities, "Rename this severity level.");
  m_facilities = add_category("Facility Names", "facility", "Sets custom syslog facility names.",
                              standard_facilities, m_loadedFacilities,
                              "Rename this syslog facility.");

  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(m_apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_grid, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(264, 249));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), kHelpKey);
  });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnApply(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  AskBeforeClosing(*this, [this] { OnCancel(); });
}

int CFacilitySeverityDlg::DoModal() {
  // Passed in already holding the default, so the split stays at one half when there is no
  // manager.
  double split = kDefaultSplit;
  IManager* manager = GetConsoleInterface<IManager>();
  if (manager != nullptr) manager->LoadWindowSplit(kHelpKey, FromWx(GetName()), split);
  // The sizes must be settled first, because the splitter position below is computed from the
  // grid's width: a split of 0.4 on 500 pixels gives 200.
  Layout();
  // Set once the panel has its size, so that the text is laid out in it.
  m_grid->SetDescription(wxString(), kGridDescription);
  wxPropertyGrid* grid = m_grid->GetGrid();
  grid->SetSplitterPosition(static_cast<int>(split * grid->GetClientSize().GetWidth()));
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  const int width = grid->GetClientSize().GetWidth();
  // The test on the width prevents a division by zero. The position is saved as a fraction so that
  // it fits a grid of another width, and it is saved after a cancel too.
  if (manager != nullptr && width > 0)
    manager->SaveWindowSplit(kHelpKey, FromWx(GetName()),
                             static_cast<double>(grid->GetSplitterPosition()) / width);
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

wxPGProperty* CFacilitySeverityDlg::SeverityItem(unsigned n) const {
  return n < m_severities->GetChildCount() ? m_severities->Item(n) : nullptr;
}

wxPGProperty* CFacilitySeverityDlg::FacilityItem(unsigned n) const {
  return n < m_facilities->GetChildCount() ? m_facilities->Item(n) : nullptr;
}

// Reads the committed row values by position. Text still in an open cell editor is not included,
// which is why OnBnApply and OnCancel commit the editor first.
std::vector<std::string> CFacilitySeverityDlg::NamesOf(const wxPGProperty* category) const {
  std::vector<std::string> names;
  for (unsigned i = 0; i < category->GetChildCount(); ++i)
    names.push_back(FromWx(category->Item(i)->GetValueAsString()));
  return names;
}

std::vector<std::string> CFacilitySeverityDlg::GetSeverityNames() const {
  return NamesOf(m_severities);
}

std::vector<std::string> CFacilitySeverityDlg::GetFacilityNames() const {
  return NamesOf(m_facilities);
}

bool CFacilitySeverityDlg::RefuseEmptyName(wxPGProperty* category, const char* message) {
  const std::optional<std::size_t> empty = console::FirstEmptyName(NamesOf(category));
  if (!empty) return false;
  // The index found in the name list is also the child index, since NamesOf walks the children in
  // order.
  wxPGProperty* item = category->Item(static_cast<unsigned>(*empty));
  wxPropertyGrid* grid = m_grid->GetGrid();
  grid->EnsureVisible(item);
  // Selected without focus at first, as the message box is about to take it; the row behind the
  // box shows which name is meant.
  grid->SelectProperty(item, false);
  wxMessageDialog box(this, message, GetTitle(), wxOK | wxICON_WARNING);
  box.ShowModal();
  // The box runs its own event loop, in which the dialog may have ended or the selection moved, so
  // the editor is opened only if neither happened.
  if (IsModal() && grid->GetSelection() == item) {
    grid->SelectProperty(item, true);
    if (wxWindow* editor = grid->GetEditorControl()) {
      editor->SetFocus();
      // wxTextEntry is a mixin beside wxWindow, hence the dynamic_cast; an editor without text
      // entry just gets the focus.
      if (auto* text = dynamic_cast<wxTextEntry*>(editor)) text->SelectAll();
    }
  }
  return true;
}

bool CFacilitySeverityDlg::StoreNames(const char* type, const std::vector<std::string>& names) {
  std::string failure;
  try {
    // Lives only inside the try block, so the normal cursor is back before the error dialog opens.
    wxBusyCursor busy;
    auto stored = m_storage->SetCustomNames(type, names);
    if (stored) {
      // Refills the console's cache of the list; a failure leaves it as it was.
      (void)m_storage->GetCustomNames(type);
      return true;
    }
    failure = stored.error().message();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The dialog may have ended during the storage call. The failure is then still returned, but no
  // error window is opened on it.
  if (!IsModal()) return false;
  CErrMessageDlg dlg("Unable to Configure Storage", this);
  dlg.Message = failure;
  dlg.SupportKeyword = "BRD_ERR_SET_FACILITY_SEVERITY";
  dlg.DoModal();
  return false;
}

void CFacilitySeverityDlg::OnBnApply() {
  if (m_readOnly || !IsModal()) return;
  // A pending edit of the open row counts.
  m_grid->GetGrid()->CommitChangesFromEditor();
  if (RefuseEmptyName(m_severities, "Please enter a non-blank severity level name.")) return;
  if (RefuseEmptyName(m_facilities, "Please enter a non-blank facility name.")) return;
  const std::vector<std::string> severities = GetSeverityNames();
  const std::vector<std::string> facilities = GetFacilityNames();
  // If only facility 16 was renamed, StoreNames runs once, for "Facilities", with the whole list.
  // With no change it does not run and the dialog ends with wxID_OK. A failure on the severities
  // skips the facilities.
  const console::CustomNamesChange change =
      console::CompareCustomNames(m_loadedSeverities, severities, m_loadedFacilities, facilities);
  // A list stored before a failure stays stored.
  if ((change.severities && !StoreNames("Severities", severities)) ||
      (change.facilities && !StoreNames("Facilities", facilities))) {
    // Goes through the usual question, so after a failure the user can drop the edits or stay and
    // try again.
    if (IsModal()) OnCancel();
    return;
  }
  if (IsModal()) EndModal(wxID_OK);
}

void CFacilitySeverityDlg::OnCancel() {
  if (!IsModal()) return;
  // Without this, a name typed but not yet committed would not count as an edit and would be
  // dropped without a question.
  m_grid->GetGrid()->CommitChangesFromEditor();
  const console::CustomNamesChange change = console::CompareCustomNames(
      m_loadedSeverities, GetSeverityNames(), m_loadedFacilities, GetFacilityNames());
  if (!m_readOnly && change.Any()) {
    wxMessageDialog box(this, FsText(31025), FsText(31024), wxOK | wxCANCEL | wxICON_WARNING);
    if (box.ShowModal() != wxID_OK) return;
  }
  if (IsModal()) EndModal(wxID_CANCEL);
}
