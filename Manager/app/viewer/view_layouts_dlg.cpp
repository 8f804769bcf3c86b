/*
 * Shows stored and installed view layouts in one grouped list and passes its commands to the
 * layout editor. m_rows holds both kinds, told apart by their origin: DoModal appends the
 * installed ones first, then LoadLayouts merges in the stored ones, and the list runs only if that
 * succeeds. After an editor closes with OK, RunEditor calls LoadLayouts again and selects the
 * layout by its name. The same reload works out m_nextNumber, from which Create New takes its
 * suggested name.
 */
#include "Manager/app/viewer/view_layouts_dlg.h"

#include <wx/utils.h>

#include <cerrno>
#include <utility>

#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/viewer/view_layout_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/blob_list_model.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString LayoutListText(std::uint32_t id) { return ToWx(LoadResString(id)); }

constexpr char kLayoutCheck[] = "\xE2\x9C\x94";  // ✔
constexpr char kLayoutDash[] = "\xE2\x80\x94";   // —

// "Layout " (the base word and a blank) that new names are numbered after.
std::string NewLayoutPrefix() { return LoadResString(10656) + " "; }

}  // namespace

CViewLayoutsDlg::CViewLayoutsDlg(wxWindow* parent)
    : CGroupedListDlg(parent,
                      {.help_key = kHelpKey,
                       .title = 10648,
                       .list_style = wxDV_MULTIPLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                       .add_text = 31028,
                       .opening_size = wxSize(508, 215),
                       .keys_in_list_only = true,
                       .empty_double_click_adds = true,
                       .duplicate_text = 31029},
                      kLoadFailed),
      m_layouts(GetConsoleInterface<IViewLayouts>()) {
  // The null test must stay in front, as it keeps the access question from being put to a missing
  // interface. Either condition opens the list without the right to change it.
  SetAccess(m_layouts == nullptr || !m_layouts->GetViewLayoutAccess(), LayoutListText(10648));
  // The column numbers here, in FinishList below and in the switch of CellText describe the same
  // six columns; a new column needs all three.
  MakeModel({.columns = 6,  // name, fields, filter, columns, rules, description
             .value = [this](wxVariant& value, const void* row, unsigned col) {
               value = OneLineCell(CellText(*static_cast<const CViewLayoutRecord*>(row), col));
             }});
  // The group headings ("Syslog Storage", "Installation") fill the name column.
  FinishList({{LayoutListText(31018), 0, 180, wxALIGN_LEFT},
              {LayoutListText(10652), 1, 175, wxALIGN_CENTER},
              {LayoutListText(10653), 2, 75, wxALIGN_CENTER},
              {LayoutListText(10654), 3, 75, wxALIGN_CENTER},
              {LayoutListText(10655), 4, 100, wxALIGN_CENTER},
              {LayoutListText(31020), 5, 300, wxALIGN_LEFT}},
             0);
}

CViewLayoutsDlg::~CViewLayoutsDlg() = default;

std::string CViewLayoutsDlg::DataFieldsCell(const view::Layout& layout) {
  const strg::ContextCfg& context = layout.context;
  // One of the three parts is enough for the check mark, so a layout with only a collection and no
  // extractor still shows it.
  const bool fields =
      !context.extractor.empty() || !context.fields.empty() || !context.collections.empty();
  return fields ? kLayoutCheck : kLayoutDash;
}

std::string CViewLayoutsDlg::FilterCell(const view::Layout& layout) {
  // A default-constructed FilterRules stands for the filter that passes everything, so equality
  // with it means there is no filter.
  return layout.filter == strg::FilterRules() ? kLayoutDash : kLayoutCheck;
}

std::string CViewLayoutsDlg::CellText(const CViewLayoutRecord& row, unsigned column) const {
  const view::Layout& layout = row.layout;
  switch (column) {
    case 0: return layout.name;
    case 1: return DataFieldsCell(layout);
    case 2: return FilterCell(layout);
    case 3: return std::to_string(layout.columns.size());
    case 4: return std::to_string(layout.colors.size());
    // Column 5, the description, is the default so that each path returns a text.
    default: return layout.description;
  }
}

// The two loads fail differently: without the installed names the user sees a message and the list
// still opens, but without the stored layouts it does not open at all.
int CViewLayoutsDlg::DoModal() {
  LoadInstalledRows();
  if (!LoadLayouts()) return kLoadFailed;
  return RunLoaded();
}

// Only appends to m_rows and clears nothing, so it belongs to the opening of the list; a second
// call would list each installed layout twice.
void CViewLayoutsDlg::LoadInstalledRows() {
  if (m_layouts == nullptr) return;
  console::Result<console::Names> names = console::Names();
  {
    // This block closes before a failure is shown, and a new busy cursor below covers the loading
    // of the single layouts.
    wxBusyCursor busy;
    names = m_layouts->EnumInstalledViewLayoutNames();
  }
  if (!names) {
    ShowFailure(LoadResString(10649), names.error().message(),
                "BRD_ERR_ENUM_INSTALLED_VIEW_LAYOUTS");
    return;
  }
  wxBusyCursor busy;
  for (const std::string& name : *names) {
    auto layout = m_layouts->LoadInstalledViewLayout(name);
    // A layout that does not load has no row; the rest of the folder is still listed.
    if (!layout) continue;
    auto row = std::make_unique<CViewLayoutRecord>();
    row->origin = CViewLayoutRecord::kInstalled;
    row->layout = std::move(*layout);
    m_rows.push_back(std::move(row));
  }
}

bool CViewLayoutsDlg::LoadLayouts() {
  // Lives outside both lambdas because the first fills it and the second uses it up.
  std::vector<view::Layout> loaded;
  return ReloadStored(
      [&]() -> console::Result<console::Counter> {
        // A missing interface is turned into an ordinary read error, so it takes the same path as
        // a failed read.
        if (m_layouts == nullptr)
          return boost::system::error_code(EINVAL, boost::system::generic_category());
        return m_layouts->LoadViewLayouts(m_changeCounter, loaded);
      },
      [&] {
        // Counts from 1 again at each run, over the stored layouts only: with "Layout 1" and
        // "Layout 4" the next name is "Layout 5", not "Layout 2". The loop has to come before the
        // merge, which moves the layouts out of `loaded` and would leave no dependable names to
        // read.
        m_nextNumber = 1;
        const std::string prefix = NewLayoutPrefix();
        for (const view::Layout& layout : loaded)
          m_nextNumber = console::RaiseNextNumber(m_nextNumber, layout.name, prefix);
        console::MergeStoredByName<CViewLayoutRecordAccess>(
            m_rows, loaded, [](const view::Layout& layout) { return layout.name; },
            [](CViewLayoutRecord& row, view::Layout& layout) { row.layout = std::move(layout); });
      },
      LoadResString(10649), "BRD_ERR_LOAD_VIEW_LAYOUTS");
}

std::string CViewLayoutsDlg::NextName() const {
  return console::NumberedName(NewLayoutPrefix(), m_nextNumber);
}

std::string CViewLayoutsDlg::DuplicateName(const std::string& name) const {
  // Copying "Web" while "Web copy 1" and "Web copy 2" are listed gives "Web copy 3". All rows are
  // looked at, the installed ones too. Copying "Web copy 1" itself starts a new series, "Web copy
  // 1 copy 1".
  const std::string base = name + " " + LoadResString(31037) + " ";
  std::int32_t next = 1;
  for (const auto& row : m_rows) next = console::RaiseNextNumber(next, row->layout.name, base);
  return console::NumberedName(base, next);
}

void CViewLayoutsDlg::RunEditor(const view::Layout& layout, int mode, bool read_only) {
  CViewLayoutDlg editor(this, layout, mode, read_only);
  const bool ok = editor.DoModal() == wxID_OK;
  // A lost session has ended this list as well.
  if (!IsModal()) return;
  if (ok) {
    // A failed reload has ended the dialog, so there is no list left to select in or to focus.
    if (!LoadLayouts()) return;
    // The name comes from the editor and not from the argument, since the user may have changed it
    // there.
    SelectByName(editor.EditedLayout().name);
  }
  List()->SetFocus();
}

void CViewLayoutsDlg::OnBnNew() {
  if (m_readOnly || !IsModal()) return;
  // The comparison admits the 1000th row as well: with 1000 rows a new layout may still be added,
  // and with 1001 it is refused.
  if (!RoomForMore(m_rows.size() <= kMaxLayouts)) return;
  view::Layout layout;
  layout.name = NextName();
  RunEditor(layout, CViewLayoutDlg::kNew, false);
}

void CViewLayoutsDlg::OnBnDuplicate() {
  if (m_readOnly || !IsModal()) return;
  const CViewLayoutRecord* row = Selected();
  if (row == nullptr) return;
  // A copy, because the new name must not show in the list's own row.
  view::Layout copy = row->layout;
  copy.name = DuplicateName(copy.name);
  RunEditor(copy, CViewLayoutDlg::kNew, false);
}

void CViewLayoutsDlg::OnBnEdit() {
  if (!IsModal()) return;
  const CViewLayoutRecord* row = Selected();
  if (row == nullptr) return;
  if (row->origin == CViewLayoutRecord::kInstalled) {
    if (!m_readOnly) {
      // Yes makes an editable duplicate, No goes on to open the layout read-only, and any other
      // answer leaves the list as it was. A read-only list skips the question, as it could not
      // store a duplicate.
      const int answer = AskInstalledOpen(LayoutListText(10641));
      if (answer == wxID_YES) return OnBnDuplicate();
      if (answer != wxID_NO) return;
    }
    const view::Layout copy = row->layout;
    RunEditor(copy, CViewLayoutDlg::kEdit, true);
    return;
  }
  // RunEditor takes a reference and reloads the rows after OK, which can change the record behind
  // `row`; the copy keeps the layout steady for the whole call.
  const view::Layout copy = row->layout;
  RunEditor(copy, CViewLayoutDlg::kEdit, m_readOnly);
}

void CViewLayoutsDlg::OnBnDelete() {
  // The list allows several selected rows, but this command handles exactly one.
  if (m_readOnly || !IsModal() || List()->GetSelectedItemsCount() != 1) return;
  DeleteSelected(
      [](const std::string& name) {
        return LoadResString(31036) + "\r\n\r\n" + LoadResString(10618) + ": " + name;
      },
      [this](const std::string& name) { return m_layouts->DeleteViewLayout(name); },
      LoadResString(10650), "BRD_ERR_DELETE_VIEW_LAYOUT");
}
