/*
 * Edits one view preset: a range, a row limit, a filter and the defaults of the tab it opens.
 * CPGridViewPreset builds the rows and translates between them and view::Preset, while
 * CViewPresetDlg holds the reference m_preset and handles OK, closing, import and export.
 * SetPreset must run before GetPreset, because it also remembers the values that have no row and
 * GetPreset puts them back. Import only refills the grid; OK checks the grid and hands it with the
 * reference to SaveNamedItem. Which of the two plain categories are open is carried from one grid
 * to the next in a static vector.
 */
#include "Manager/app/viewer/view_preset_dlg.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>

#include <boost/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/close_question.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/named_item_editor.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/range_items.h"
#include "Manager/app/viewer/view_request_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/common/time_range.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/named_item_save.h"
#include "Manager/shell/user_dialogs.h"
#include "core/files.h"
#include "options/preset_json.h"

namespace json = boost::json;

namespace {

constexpr int kIdPresetApply = 3032;
constexpr int kIdPresetImportExport = 3043;
constexpr int kIdPresetImport = 1000;
constexpr int kIdPresetExport = 1001;

wxString PresetText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Whether "Preset Properties" and "View Tab Defaults" were expanded when the last preset grid
// went; empty until one has gone. Shared by every preset editor of the console's run.
std::vector<bool>& RememberedExpansion() {
  // A local static is built at first use and lives until the program ends, so the state outlasts
  // the dialogs but not the process.
  static std::vector<bool> expanded;
  return expanded;
}

bool StartsExpanded(std::size_t position) {
  // Before any grid has gone the vector is empty, so each position counts as expanded. After
  // {false, true} position 0 starts collapsed and position 1 expanded.
  const std::vector<bool>& expanded = RememberedExpansion();
  return position >= expanded.size() || expanded[position];
}

wxString PresetFileTypes() {
  return PresetText(10604) + " (*.preset)|*.preset|" + PresetText(31016) + " (*.json)|*.json";
}

// A plain category: a bold read-only row, so the categories that follow stay beside it.
wxPGProperty* AppendPlainCategory(wxPropertyGrid& grid, const wxString& caption,
                                  const wxString& name, const wxString& help) {
  wxPGProperty* row = grid.Append(new wxStringProperty(caption, name));
  // The flag is set on this row alone, which has no children yet; the rows added under it later
  // are there to be edited.
  row->ChangeFlag(wxPG_PROP_READONLY, true);
  row->SetHelpString(help);
  return row;
}

}  // namespace

// ---- CPGridViewPreset ----

CPGridViewPreset::CPGridViewPreset(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  // Created at a working size: the help panel wraps its text at the width it starts with.
  m_grid = new CPGGridManager(this, kGridId, wxDefaultPosition, FromDIP(wxSize(520, 420)),
                              wxPG_DEFAULT_STYLE);
  auto* verbs = new wxPanel(this);
  auto* verbs_sizer = new wxBoxSizer(wxHORIZONTAL);
  verbs->SetSizer(verbs_sizer);
  const PropertyGridPanels panels = SetUpPropertyGrid(*m_grid, verbs);
  // The strip for the links takes the height that the grid's setup returned, so the setup has to
  // come before this.
  verbs->SetMinSize(wxSize(-1, panels.verbs_height));
  const std::pair<bool, std::uint32_t> verb_links[] = {{true, 31007}, {false, 31008}};
  // The handler outlives this loop and the local array, so it must own its copy of `expand`;
  // capturing it by reference would leave a dangling reference when the link is clicked.
  for (const auto& [expand, caption] : verb_links) {
    // The caption also fills the control's address argument. wxWidgets opens a browser only when
    // the link event is unhandled or skipped, and the handler below does neither.
    auto* link =
        new wxHyperlinkCtrl(verbs, wxID_ANY, PresetText(caption), PresetText(caption),
                            wxDefaultPosition, wxDefaultSize, wxHL_ALIGN_LEFT | wxBORDER_NONE);
    link->SetBackgroundColour(CPGPaintTheme::kPanelBackground);
    // A verb is a command, never an address for the browser.
    link->Bind(wxEVT_HYPERLINK, [this, expand = expand](wxHyperlinkEvent&) {
      if (expand)
        ExpandAll();
      else
        CollapseAll();
    });
    verbs_sizer->Add(link, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(6));
  }
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_grid, 1, wxEXPAND);
  top->Add(verbs, 0, wxEXPAND);
  SetSizer(top);

  wxPropertyGrid* grid = m_grid->GetGrid();
  m_properties = AppendPlainCategory(*grid, PresetText(10606), "properties", PresetText(10015));
  m_nameItem = grid->AppendIn(m_properties, new wxStringProperty(PresetText(31018), "name"));
  m_nameItem->SetHelpString(PresetText(31019));
  // The description sits under the name row, not beside it, so the name has to be expanded for
  // both to be seen.
  m_descriptionItem =
      grid->AppendIn(m_nameItem, new wxStringProperty(PresetText(31020), "description"));
  m_descriptionItem->SetHelpString(PresetText(31021));
  grid->Expand(m_nameItem);
  SetBoldCaption(*m_properties);

  m_range = new CPGCRange(PresetText(11809), "range", false);
  // The range goes into the grid first and is initialised after that, the same order as the filter
  // below with AddChildItems. The row limit joins last and so stands under whatever Initialize has
  // added.
  grid->Append(m_range);
  m_range->Initialize();
  m_maxRows = new CPGIMaxRowsNumber(PresetText(11810), "max_rows");
  grid->AppendIn(m_range, m_maxRows);
  SetBoldCaption(*m_range);  // again: the row added last took the category's bold caption

  m_filter = new CPGCFilter("ui-view-preset-filter");
  m_filter->m_name = LoadResString(11812);
  m_filter->SetHelpString(PresetText(11813));
  grid->Append(m_filter);
  m_filter->AddChildItems();

  m_defaults = AppendPlainCategory(*grid, PresetText(10607), "defaults", PresetText(10608));
  m_layout = new CPGIViewLayout(PresetText(11807), "layout", true);
  grid->AppendIn(m_defaults, m_layout);
  m_layout->SetHelpString(PresetText(11808));
  m_layout->KeepEmptyAs(LoadResString(10619));
  m_layout->OnAddChildItem(this);
  // The choices carry the numbers 1 and 0 as the preset's `ascending` flag: SetPreset writes 1 for
  // true, and GetPreset reads anything but 0 as true. The position in the list has no meaning, so
  // entries can be reordered but not renumbered.
  wxPGChoices sorting;
  sorting.Add(PresetText(10611), 1);
  sorting.Add(PresetText(10613), 0);
  m_sort =
      grid->AppendIn(m_defaults, new wxEnumProperty(PresetText(10609), "ascending", sorting, 1));
  m_sort->SetHelpString(PresetText(10610));
  SetBoldCaption(*m_defaults);

  // Collapsing waits until the rows are in place. The positions 0 and 1 follow the order in which
  // the destructor writes the two states.
  if (!StartsExpanded(0)) grid->Collapse(m_properties);
  if (!StartsExpanded(1)) grid->Collapse(m_defaults);
  ShowGridHelp();
}

void CPGridViewPreset::ShowGridHelp() {
  m_grid->SetDescription(PresetText(10604), PresetText(11803));
}

// Replaces the remembered pair as a whole, so with several editors the one closed last decides how
// the next opens.
CPGridViewPreset::~CPGridViewPreset() {
  // The grid is still there: the children go after this body.
  RememberedExpansion() = {m_properties->IsExpanded(), m_defaults->IsExpanded()};
}

wxPropertyGrid* CPGridViewPreset::Grid() const { return m_grid->GetGrid(); }

// Replaces the content of the whole grid, whatever the user had typed. Opening the dialog and
// importing a file both come through here.
void CPGridViewPreset::SetPreset(const view::Preset& preset) {
  m_nameItem->SetValue(ToWx(preset.name));
  m_descriptionItem->SetValue(ToWx(preset.description));
  m_range->SetRange(preset.range);
  m_maxRows->SetMaxRows(preset.max_rows);
  m_filter->SetFilter(preset.filter);
  m_layout->SetLayoutName(preset.layout);
  m_sort->SetValue(preset.ascending ? 1L : 0L);
  // These two have no row to edit; they are only kept, so that storing or exporting the preset
  // does not reset them.
  m_autoscroll = preset.autoscroll;
  m_autoRefresh = preset.auto_refresh;
  // Keeps the range as it was given, for GetPreset to take the start and end from when the range
  // is not a custom one.
  m_givenRange = preset.range;
  m_grid->GetGrid()->Refresh();
}

// Reads the rows back into a preset. With `validate` a missing name throws CSetsError, and the
// filter is told to check itself too; without it an unnamed preset is returned, as closing and
// exporting need.
view::Preset CPGridViewPreset::GetPreset(bool validate) {
  // Text still being typed in an open cell is not yet the row's value; without this commit the
  // last entry would be missing from the result.
  m_grid->GetGrid()->CommitChangesFromEditor();
  view::Preset preset;
  preset.name = FromWx(m_nameItem->GetValueAsString());
  if (validate && preset.name.empty())
    throw CSetsError{FromWx(m_nameItem->GetName()), LoadResString(31017)};
  preset.description = FromWx(m_descriptionItem->GetValueAsString());
  preset.range = m_range->GetRange();
  // Only a custom range uses its start and end; the rows show any other range's as dates
  // around now, which must not read as a change of the preset.
  if (preset.range.type != time_range::kCustom) {
    // The type comes from the rows, but start and end from the preset that was set. If a custom
    // range from 100 to 200 is switched to another type, the result has the new type and still 100
    // and 200.
    preset.range.from = m_givenRange.from;
    preset.range.until = m_givenRange.until;
  }
  preset.max_rows = static_cast<std::uint32_t>(m_maxRows->GetNumber());
  preset.filter = m_filter->GetFilter(validate);
  preset.ascending = m_sort->GetValue().GetLong() != 0;
  // An empty layout is a preset's way of keeping the last request's layout.
  preset.layout = m_layout->GetLayoutName(false);
  preset.autoscroll = m_autoscroll;
  preset.auto_refresh = m_autoRefresh;
  return preset;
}

// Opens two levels, the top rows and those of their children that have rows of their own; anything
// deeper keeps its state.
void CPGridViewPreset::ExpandAll() {
  wxPropertyGrid* grid = m_grid->GetGrid();
  wxPGProperty* root = grid->GetRoot();
  for (unsigned i = 0; i < root->GetChildCount(); ++i) {
    wxPGProperty* top = root->Item(i);
    if (top->GetChildCount() == 0) continue;
    grid->Expand(top);
    for (unsigned j = 0; j < top->GetChildCount(); ++j)
      if (top->Item(j)->GetChildCount() > 0) grid->Expand(top->Item(j));
  }
}

// Works from the inside out, children before their top row, so a top row opened again later shows
// its children closed.
void CPGridViewPreset::CollapseAll() {
  wxPropertyGrid* grid = m_grid->GetGrid();
  wxPGProperty* root = grid->GetRoot();
  for (unsigned i = 0; i < root->GetChildCount(); ++i) {
    wxPGProperty* top = root->Item(i);
    for (unsigned j = 0; j < top->GetChildCount(); ++j)
      if (top->Item(j)->GetChildCount() > 0) grid->Collapse(top->Item(j));
    if (top->GetChildCount() > 0) grid->Collapse(top);
  }
}

// ---- CViewPresetDlg ----

CViewPresetDlg::CViewPresetDlg(wxWindow* parent, const view::Preset& preset, int edit,
                               bool read_only)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      m_edit(edit == kNew ? kNew : kEdit),
      m_readOnly(read_only),
      m_preset(preset) {
  // The initialiser has already turned each value but kNew into kEdit, so two modes are left. A
  // new preset keeps its title even when read_only is set.
  if (m_edit == kNew)
    SetTitle(PresetText(10602));
  else if (m_readOnly)
    SetTitle(PresetText(10604) + " (" + PresetText(31108) + ")");
  else
    SetTitle(PresetText(10603));

  const NamedItemEditorButtons buttons = CreateNamedItemEditorButtons(
      *this, kIdPresetImportExport, kIdPresetApply, m_edit == kNew, m_readOnly);
  m_importExport = buttons.import_export;
  m_apply = buttons.apply;
  m_grid = new CPGridViewPreset(this);
  LayOutNamedItemEditor(*this, *m_grid, buttons, wxSize(360, 310), kHelpKey);
  m_importExport->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowImportExportMenu(); });
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  AskBeforeClosing(*this, [this] { OnCancelAsk(); });

  // Has to come before anything reads the grid, since it also hands over the values without a row
  // that the comparison on closing depends on.
  m_grid->SetPreset(m_preset);
  // A new preset always opens on its name, whatever the last editor left.
  if (m_edit == kNew) m_grid->Grid()->Expand(m_grid->PropertiesCategory());
}

int CViewPresetDlg::DoModal() {
  return RunNamedItemEditor(*this, *m_grid->Grid(), kHelpKey, kDefaultSplit,
                            [this] { m_grid->ShowGridHelp(); });
}

void CViewPresetDlg::FocusError(const std::string& item_name, const std::string& message) {
  // The refused row's own help stands in the help panel while the box says what is wrong.
  FocusRefusedRow(*this, *m_grid->Grid(), item_name, message, [this](wxPGProperty& item) {
    m_grid->GridManager()->SetDescription(item.GetLabel(), item.GetHelpString());
  });
}

void CViewPresetDlg::ShowSaveError(std::uint32_t title, const boost::system::error_code& ec,
                                   const char* keyword) {
  ShowNamedItemError(*this, title, ec, keyword);
}

void CViewPresetDlg::OnApply() {
  if (m_readOnly) return;
  view::Preset shown;
  try {
    // Checked before the storage is looked up, so a wrong entry is reported even when there is no
    // storage to save to.
    shown = m_grid->GetPreset(true);
  } catch (const CSetsError& error) {
    FocusError(error.item, error.message);
    return;
  }
  IViewPresets* presets = GetConsoleInterface<IViewPresets>();
  if (presets == nullptr) return;
  std::optional<console::NamedItemSaveFailure> failure;
  {
    // The busy cursor covers only the storage calls and is gone before a failure is shown.
    wxBusyCursor busy;
    // Compares the reference with the grid to choose the calls: a preset "A" shown as "B" is added
    // under the new name before "A" is deleted, and one that keeps its name is edited. The lambdas
    // capture local variables by reference, so they must not be kept beyond this call.
    failure = console::SaveNamedItem(
        m_edit == kNew, m_preset, shown,
        {.add_title = 10614,
         .edit_title = 10615,
         .add_keyword = "BRD_ERR_ADD_VIEW_PRESET",
         .edit_keyword = "BRD_ERR_EDIT_VIEW_PRESET",
         .rename_add_keyword = "BRD_ERR_EDIT_VIEW_PRESET_A",
         .rename_delete_keyword = "BRD_ERR_EDIT_VIEW_PRESET_D"},
        [&](const view::Preset& preset) { return presets->AddViewPreset(preset); },
        [&](const std::string& name) { return presets->DeleteViewPreset(name); },
        [&](const view::Preset& preset) { return presets->EditViewPreset(preset); });
  }
  // The dialog stays open with the grid untouched, so the user can correct the entry and press OK
  // again.
  if (failure) {
    ShowSaveError(failure->title, failure->error, failure->keyword);
    return;
  }
  // The dialog can be driven without a modal loop, or lose it while the storage works, and
  // EndModal needs one.
  if (IsModal()) EndModal(wxID_OK);
}

void CViewPresetDlg::OnCancelAsk() {
  if (!m_readOnly) {
    // Read without validation: someone who cleared the name and then closes the window should get
    // the question below, not an error about the name.
    view::Preset shown = m_grid->GetPreset(false);
    if (!(shown == m_preset)) {
      wxMessageDialog box(this, PresetText(31025), PresetText(31024),
                          wxOK | wxCANCEL | wxICON_WARNING);
      // OK in this box means giving up the changes; any other way out of it returns to the editor.
      if (box.ShowModal() != wxID_OK) return;
    }
  }
  if (IsModal()) EndModal(wxID_CANCEL);
}

void CViewPresetDlg::ShowImportExportMenu() {
  wxMenu menu;
  menu.Append(kIdPresetExport, PresetText(31005));
  menu.Append(kIdPresetImport, PresetText(31006));
  // The ids matter only as the menu's return value here; a dismissed menu matches neither and ends
  // in the default.
  switch (PopUpMenuBelow(*this, menu, *m_importExport)) {
    case kIdPresetExport:
      OnExport();
      return;
    case kIdPresetImport:
      OnImport();
      return;
    default:
      return;
  }
}

void CViewPresetDlg::OnImport() {
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), wxString(), PresetFileTypes(),
                   wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (ask.ShowModal() != wxID_OK) return;
  ImportFile(std::filesystem::path(FromWx(ask.GetPath())));
}

// A good file replaces each value of the grid, the ones without a row included. The reference
// stays as it was, so an imported preset that differs from it makes closing ask first.
bool CViewPresetDlg::ImportFile(const std::filesystem::path& file) {
  auto read = core::ReadJsonFile(file, kMaxImportBytes);
  if (read && read->is_object()) {
    // Nothing is stored until OK; the name comes with the file.
    m_grid->SetPreset(json::value_to<view::Preset>(*read));
    return true;
  }
  CErrMessageDlg dlg(LoadResString(12107), this);
  // A file that parsed into something else than an object has nothing more to say.
  if (!read) dlg.Message = read.error().message();
  dlg.SupportKeyword = "BRD_ERR_IMPORT_PRESET";
  dlg.DoModal();
  return false;
}

void CViewPresetDlg::OnExport() {
  // Read here only to suggest the preset's name as the file name; ExportFile reads the grid again
  // for the content.
  const view::Preset shown = m_grid->GetPreset(false);
  wxFileDialog ask(this, wxFileSelectorPromptStr, wxString(), ToWx(shown.name), PresetFileTypes(),
                   wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (ask.ShowModal() != wxID_OK) return;
  std::filesystem::path path(FromWx(ask.GetPath()));
  // "daily" is written as "daily.preset", and "daily.json" keeps its extension; both hold the same
  // JSON.
  if (!path.has_extension()) path.replace_extension(".preset");
  ExportFile(path);
}

// Writes the grid's current state without validation, so a preset that OK would refuse for its
// empty name can still be exported. Success is silent, and m_preset is unchanged, so unsaved
// changes still count as such after an export.
bool CViewPresetDlg::ExportFile(const std::filesystem::path& file) {
  const view::Preset shown = m_grid->GetPreset(false);
  auto written = core::WriteFileData(file, json::serialize(json::value_from(shown)),
                                     core::WriteMode::Overwrite);
  if (written) return true;
  // A preset the user believes saved but that is not on disk is lost work: say so.
  CErrMessageDlg dlg(LoadResString(12106), this);
  dlg.Message = written.error().message();
  dlg.SupportKeyword = "BRD_ERR_EXPORT_PRESET";
  dlg.DoModal();
  return false;
}
