/*
 * Shows the stored view presets as a sorted five-column list and runs the preset editor on a
 * chosen or new one. Data goes one way: LoadPresets fills m_records from IViewPresets, the list
 * model reads those records in place, and the model is reset after each rebuild. Rows are found
 * again by preset name, because row numbers and record pointers do not survive a rebuild. A
 * command that opened another window checks IsModal before it goes on, since the list may have
 * been ended meanwhile.
 */
#include "Manager/app/viewer/view_presets_dlg.h"

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <utility>

#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/viewer/view_preset_dlg.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/user_dialogs.h"
#include "core/text.h"

namespace {

wxString PlText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// The order of the columns is shared by the widths, the captions, the texts in GetValueByRow and
// the centred column 2 in the constructor; change them together.
constexpr unsigned kPresetColumns = 5;
constexpr int kPresetColumnWidths[kPresetColumns] = {140, 140, 50, 140, 250};
constexpr std::uint32_t kPresetColumnCaptions[kPresetColumns] = {31018, 10617, 31104, 10618, 31020};

// The session's formatter; a plain one when no console runs.
const IFormatter& PresetFormatter() {
  if (const IFormatter* formatter = GetConsoleInterface<IFormatter>()) return *formatter;
  static const Formatter fallback;
  return fallback;
}

}  // namespace

// The cells are formatted once here, not at each repaint, so a preset must be changed through this
// method to keep its row's text in step.
void CViewPresetRecord::SetRecord(const view::Preset& from) {
  preset = from;
  cells = console::MakePresetCells(from, PresetFormatter());
}

// The model keeps no rows of its own: it looks into the dialog's m_records, so a row number is
// also an index into that vector.
class CViewPresetsListModel : public wxDataViewVirtualListModel {
 public:
  explicit CViewPresetsListModel(const CViewPresetsDlg& dlg) : dlg_(dlg) {}
  unsigned GetColumnCount() const override { return kPresetColumns; }
  wxString GetColumnType(unsigned) const override { return "string"; }
  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // Blank text answers a row or column out of range, such as an old row asked for after the
    // records were cleared and before Reset.
    if (row >= dlg_.m_records.size() || col >= kPresetColumns) {
      value = wxString();
      return;
    }
    const console::PresetCells& cells = dlg_.m_records[row].cells;
    const std::string* texts[kPresetColumns] = {&cells.name, &cells.range, &cells.filter,
                                                &cells.layout, &cells.description};
    wxString text = ToWx(*texts[col]);
    // A row shows one line, so line breaks become spaces: "a\r\nb" is shown as "a", two spaces and
    // "b". The stored preset keeps its breaks.
    text.Replace("\r", " ");
    text.Replace("\n", " ");
    value = text;
  }
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const CViewPresetsDlg& dlg_;
};

CViewPresetsDlg::CViewPresetsDlg(wxWindow* parent)
    : CStoredListDlg(parent,
                     {.help_key = kHelpKey,
                      .title = 10605,
                      .list_style = wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                      .add_text = 31028,
                      .opening_size = wxSize(460, 166),
                      .keys_in_list_only = true,
                      .empty_double_click_adds = true,
                      .duplicate_text = 31029},
                     kLoadFailed),
      m_presets(GetConsoleInterface<IViewPresets>()) {
  // Without the presets interface the list is read-only as well, so the commands that store or
  // delete stop before they use the null pointer.
  SetAccess(m_presets == nullptr || !m_presets->GetViewPresetAccess(), PlText(10605));
  // m_model takes over the reference the new object starts with; AssociateModel adds the list's
  // own.
  m_model = new CViewPresetsListModel(*this);
  List()->AssociateModel(m_model.get());
  std::vector<Column> columns;
  for (unsigned i = 0; i < kPresetColumns; ++i)
    columns.push_back({PlText(kPresetColumnCaptions[i]), i, kPresetColumnWidths[i],
                       i == 2 ? wxALIGN_CENTER : wxALIGN_LEFT});
  FinishList(columns, -1);
}

CViewPresetsDlg::~CViewPresetsDlg() = default;

int CViewPresetsDlg::DoModal() {
  // The first load comes before the window is shown, so a failure returns without an empty list
  // flashing up.
  if (!LoadPresets()) return kLoadFailed;
  return RunLoaded();
}

bool CViewPresetsDlg::LoadPresets() {
  if (m_presets == nullptr) return false;
  std::vector<view::Preset> loaded;
  // The -1 is only a starting value: the load below replaces it before it is read.
  console::Result<console::Counter> counter = console::Counter{-1};
  {
    wxBusyCursor busy;
    counter = m_presets->LoadViewPresets(m_changeCounter, loaded);
  }
  switch (TakeCounter(counter, LoadResString(10612), "BRD_ERR_LOAD_VIEW_PRESETS")) {
    case Counted::kFailed: return false;
    // The rows and the selection stay as they are, and whatever is in `loaded` is ignored.
    case Counted::kUnchanged: return true;
    case Counted::kMoved: break;
  }
  // Must be read before the records are cleared, because it finds the name through the selected
  // row's index.
  const std::string selected = SelectedName();
  m_records.clear();
  m_records.reserve(loaded.size());
  for (const view::Preset& preset : loaded) {
    // The name is the key: a second value under one name only updates its row.
    auto same = std::find_if(m_records.begin(), m_records.end(),
                             [&](const auto& record) { return record.preset.name == preset.name; });
    if (same == m_records.end()) same = m_records.emplace(m_records.end());
    same->SetRecord(preset);
  }
  std::stable_sort(m_records.begin(), m_records.end(), [](const auto& a, const auto& b) {
    return core::CompareUtf16Units(a.preset.name, b.preset.name) < 0;
  });
  // The records are in their final order by now. Resetting earlier would tie the control's rows to
  // indices that the sort then moves.
  m_model->Reset(static_cast<unsigned>(m_records.size()));
  ShowListOrEmptyText(m_records.empty());
  SelectByName(selected);
  return true;
}

std::vector<std::string> CViewPresetsDlg::Names() const {
  std::vector<std::string> names;
  names.reserve(m_records.size());
  for (const CViewPresetRecord& record : m_records) names.push_back(record.preset.name);
  return names;
}

std::string CViewPresetsDlg::NextName() const { return console::NewPresetName(Names()); }

// The pointer leads into m_records and dies with the next rebuild, so callers copy what they need
// before they open a window or reload.
const CViewPresetRecord* CViewPresetsDlg::Selected() const {
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return nullptr;
  const unsigned row = m_model->GetRow(item);
  return row < m_records.size() ? &m_records[row] : nullptr;
}

std::string CViewPresetsDlg::SelectedName() const {
  const CViewPresetRecord* record = Selected();
  return record != nullptr ? record->preset.name : std::string();
}

// An empty name or one without a row leaves nothing selected; the buttons are updated in either
// case.
void CViewPresetsDlg::SelectByName(const std::string& name) {
  List()->UnselectAll();
  for (std::size_t row = 0; row < m_records.size() && !name.empty(); ++row) {
    if (m_records[row].preset.name != name) continue;
    const wxDataViewItem item = m_model->GetItem(static_cast<unsigned>(row));
    List()->Select(item);
    List()->SetCurrentItem(item);
    List()->EnsureVisible(item);
    break;
  }
  UpdateButtons();
}

void CViewPresetsDlg::UpdateButtons() {
  const bool any = Selected() != nullptr;
  EnableButtons(any, any);
}

std::unique_ptr<wxMenu> CViewPresetsDlg::MakeContextMenu(bool on_row) {
  return RowMenu(on_row, on_row);
}

// `preset` must not refer into m_records, which the reload below rebuilds; the callers pass a
// local copy.
void CViewPresetsDlg::RunEditor(const view::Preset& preset, int edit) {
  CViewPresetDlg dlg(this, preset, edit, m_readOnly);
  const bool ok = dlg.DoModal() == wxID_OK;
  if (!IsModal()) return;
  if (ok) {
    if (!LoadPresets()) return;
    // LoadPresets put back the selection from before the edit. This moves it to the stored preset,
    // under its new name after a rename.
    SelectByName(dlg.Preset().name);
  }
  List()->SetFocus();
}

void CViewPresetsDlg::OnBnNew() {
  // The room check stands last because it can show a message, which a read-only or closed list
  // should not do.
  if (m_readOnly || !IsModal() || !RoomForOneMore()) return;
  view::Preset preset;
  preset.name = NextName();
  RunEditor(preset, CViewPresetDlg::kNew);
}

void CViewPresetsDlg::OnBnDuplicate() {
  if (m_readOnly || !IsModal()) return;
  const CViewPresetRecord* record = Selected();
  if (record == nullptr) return;
  // The copy gets a name derived from all present names and opens as a new preset, so storing it
  // leaves the original in place.
  view::Preset copy = record->preset;
  copy.name = console::DuplicatePresetName(copy.name, Names());
  if (!RoomForOneMore()) return;
  RunEditor(copy, CViewPresetDlg::kNew);
}

// There is no read-only check here: the editor is told of that state and then only shows the
// preset.
void CViewPresetsDlg::OnBnEdit() {
  if (!IsModal()) return;
  const CViewPresetRecord* record = Selected();
  if (record == nullptr) return;
  const view::Preset preset = record->preset;
  RunEditor(preset, CViewPresetDlg::kEdit);
}

void CViewPresetsDlg::OnBnDelete() {
  if (m_readOnly || !IsModal()) return;
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return;
  const unsigned row = m_model->GetRow(item);
  if (row >= m_records.size()) return;
  const std::string name = m_records[row].preset.name;
  // The neighbour takes the selection: the next row, else the one before.
  std::string after;
  // With rows A, B, C, deleting B selects C and deleting C selects B. Deleting the only row leaves
  // `after` empty, so nothing is selected.
  if (row + 1 < m_records.size())
    after = m_records[row + 1].preset.name;
  else if (row > 0)
    after = m_records[row - 1].preset.name;
  wxMessageDialog box(this, ToWxLines(console::DeletePresetQuestion(name)), PlText(31035),
                      wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  {
    wxBusyCursor busy;
    auto deleted = m_presets->DeleteViewPreset(name);
    if (!deleted) {
      if (!IsModal()) return;
      ShowFailure(LoadResString(10616), deleted.error().message(), "BRD_ERR_DELETE_VIEW_PRESET");
      // The preset was not deleted, so its own row is to stay selected. The reload below still
      // runs and shows what is stored now.
      after = name;
    }
  }
  if (!IsModal() || !LoadPresets()) return;
  SelectByName(after);
  List()->SetFocus();
}
