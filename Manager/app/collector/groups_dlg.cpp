/*
 * Lists the originator groups and edits them one at a time. CGroupsDlg loads them through IGroups
 * into records_, which the list model reads in place. New, Duplicate and Open hand a group to
 * CGroupDlg, whose CPGridGroup turns it into property rows and reads it back; the editor stores
 * the group itself, after which the list reloads and selects by id, because rows can move. An id
 * of -1 stands for a group not stored yet and, in the list, for no selection.
 */
#include "Manager/app/collector/groups_dlg.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/collector/select_originators_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "Manager/shell/originator_picker.h"
#include "Manager/shell/originators_list.h"
#include "Manager/shell/user_dialogs.h"
#include "core/text.h"

namespace {

wxString GroupText(std::uint32_t id) { return ToWx(LoadResString(id)); }

void ShowGroupError(wxWindow* parent, std::uint32_t title, const std::string& message,
                    const char* keyword) {
  CErrMessageDlg dlg(LoadResString(title), parent);
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

// A taken name reads as such; any other failure keeps its own message.
std::string GroupSaveMessage(const boost::system::error_code& ec) {
  return console::IsNameTakenError(ec) ? LoadResString(31103) : ec.message();
}

// Wide enough for the indented Description caption at the opening size.
constexpr double kGroupDefaultSplit = 0.25;
// Device-independent pixels, converted with FromDIP. Widths, captions and CGroupRecord::cells
// share one column order: name, member count, description.
constexpr int kGroupColumnWidths[3] = {200, 120, 500};
constexpr std::uint32_t kGroupColumnCaptions[3] = {10552, 31000, 31020};

}  // namespace

// ---- CPGISelectedOriginators ----

CPGISelectedOriginators::CPGISelectedOriginators(const wxString& label, const wxString& name)
    : CPGIWithButtons<wxStringProperty>(label, name) {
  // The text is just a count derived from members_, so it cannot be typed over; the set is changed
  // through the picker that the row button or a double click opens.
  SetFlagRecursively(wxPG_PROP_READONLY, true);
  SetMembers({});
}

// The one place that changes members_, so that the set and the count shown stay in step.
void CPGISelectedOriginators::SetMembers(const std::set<std::int64_t>& members) {
  members_ = members;
  SetValue(ToWx(console::OriginatorCountText(members_.size())));
}

std::vector<RowButton> CPGISelectedOriginators::GetRowButtons() const {
  // The id 1 comes back in OnInplaceButtonDown when the button is pressed.
  return {RowButton{.id = 1, .caption = " " + LoadResString(10558) + " "}};
}

void CPGISelectedOriginators::OnInplaceButtonDown(int id) {
  if (id == 1) SelectOriginators();
}

bool CPGISelectedOriginators::OnDoubleClick() {
  SelectOriginators();
  return true;
}

// Works on the picker's own set and takes it over only after OK, so a cancelled picker changes
// nothing. Even then the change lives only in this row until the group is applied.
bool CPGISelectedOriginators::SelectOriginators() {
  wxPropertyGrid* grid = GetGrid();
  CSelectOriginatorsDlg dlg(grid);
  dlg.m_bIndexMode = true;
  dlg.m_setIndexes = members_;
  if (dlg.DoModal() != wxID_OK) return false;
  SetMembers(dlg.m_setIndexes);
  if (grid != nullptr) grid->RefreshProperty(this);
  return true;
}

// ---- CPGridGroup ----

void CPGridGroup::Create(wxWindow* parent, const strg::Group& group, bool read_only) {
  // No row shows the id, so it is kept here and put back by GetGroup.
  id_ = group.id;
  grid_ = new CPGGridManager(parent, 3079, wxDefaultPosition,
                             parent->ConvertDialogToPixels(wxSize(260, 150)));
  SetUpPropertyGrid(*grid_);
  wxPropertyGrid* grid = grid_->GetGrid();
  wxPGProperty* category = grid->Append(new wxPropertyCategory(GroupText(10560), "group"));
  category->SetHelpString(GroupText(10557));
  name_ = grid->Append(new wxStringProperty(GroupText(31018), "name", ToWx(group.name)));
  name_->SetHelpString(GroupText(31019));
  description_ = grid->AppendIn(
      name_, new wxLongStringProperty(GroupText(31020), "description", ToWx(group.description)));
  description_->SetHelpString(GroupText(31021));
  members_ = new CPGISelectedOriginators(GroupText(31000), "originators");
  grid->Append(members_)->SetHelpString(GroupText(10559));
  members_->SetMembers(group.originators);
  // The description is a child of the name row and would be hidden while that row is collapsed.
  grid->Expand(name_);
  // Puts the category's texts in the description box from the start, before any row has been
  // selected.
  grid_->SetDescription(GroupText(10560), GroupText(10557));
  // The members row is missing here because its constructor has already made its text read-only.
  if (read_only) {
    name_->ChangeFlag(wxPG_PROP_READONLY, true);
    description_->ChangeFlag(wxPG_PROP_READONLY, true);
  }
}

strg::Group CPGridGroup::GetGroup(bool validate) const {
  // Text still in an open cell editor is not yet part of the property's value; without this commit
  // the last thing typed would be lost.
  grid_->GetGrid()->CommitChangesFromEditor();
  strg::Group group;
  group.id = id_;
  group.name = FromWx(name_->GetValueAsString());
  group.description = FromWx(description_->GetValueAsString());
  group.originators = members_->Members();
  // Only OnBnApply validates. OnDiscard passes false, so an emptied name is compared like any
  // other change and does not throw.
  if (validate && group.name.empty()) throw NameMissing{};
  return group;
}

// ---- CGroupDlg ----

CGroupDlg::CGroupDlg(wxWindow* parent, bool read_only, const strg::Group& group)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      read_only_(read_only),
      new_(group.id == -1),
      group_(group) {
  auto* help = CreateHelpButton(this, kIdEditorHelp);
  const wxSize button_size = ConvertDialogToPixels(wxSize(68, 16));
  // new_ means an id of -1, so a duplicate, whose id has been reset, is captioned and stored as a
  // new group too.
  auto* apply = new wxButton(this, 3032, GroupText(!read_only_ && new_ ? 31040 : 31022),
                             wxDefaultPosition, button_size);
  auto* cancel = new wxButton(this, kIdEditorCancel, GroupText(31023), wxDefaultPosition,
                              button_size);
  apply->SetDefault();
  apply->Enable(!read_only_);
  apply_ = apply;
  grid_.Create(this, group_, read_only_);

  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(apply, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid_.Grid(), 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(274, 181));
  // Keeps wxDialog from ending itself on Escape; the key hook below sends the key to OnDiscard and
  // does not skip it.
  SetEscapeId(wxID_NONE);

  if (read_only_)
    SetTitle(GroupText(10553) + " (" + GroupText(31108) + ")");
  else
    SetTitle(GroupText(new_ ? 10550 : 10551));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    ShowHelpTopic(this, GetConsoleInterface<IManager>(), kHelpKey);
  });
  apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBnApply(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) return OnDiscard();
    event.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnDiscard(); });
}

CGroupDlg::~CGroupDlg() = default;

int CGroupDlg::DoModal() {
  double split = kGroupDefaultSplit;
  IManager* manager = GetConsoleInterface<IManager>();
  // split starts at the default, which stays in force when there is no manager.
  if (manager != nullptr) manager->LoadWindowSplit(kHelpKey, FromWx(GetName()), split);
  RestoreWindowSize(*this, kHelpKey);
  // The splitter is placed in pixels from the grid's width, so the restored size has to be laid
  // out first: a fraction of 0.25 in a grid 400 pixels wide puts it at 100.
  Layout();
  wxPropertyGrid* grid = grid_.Grid()->GetGrid();
  grid->SetSplitterPosition(static_cast<int>(split * grid->GetClientSize().GetWidth()));
  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  StoreWindowSize(*this, kHelpKey, "");
  // Saved as a fraction so that it fits any later window size: a splitter at 100 of 400 pixels is
  // stored as 0.25. The width test also prevents a division by zero.
  const int width = grid->GetClientSize().GetWidth();
  if (manager != nullptr && width > 0)
    manager->SaveWindowSplit(kHelpKey, FromWx(GetName()),
                             static_cast<double>(grid->GetSplitterPosition()) / width);
  return code == wxID_OK ? wxID_OK : wxID_CANCEL;
}

void CGroupDlg::OnBnApply() {
  if (read_only_) return;
  strg::Group shown;
  try {
    shown = grid_.GetGroup(true);
  } catch (const CPGridGroup::NameMissing&) {
    wxPropertyGrid* grid = grid_.Grid()->GetGrid();
    grid->EnsureVisible(grid_.NameItem());
    // Selected without the focus first, so the row is in view behind the message. The second call,
    // after the box has closed, moves the focus into the row's editor, where the text is then
    // selected for retyping.
    grid->SelectProperty(grid_.NameItem(), false);
    wxMessageDialog box(this, GroupText(31017), GetTitle(), wxOK | wxICON_EXCLAMATION);
    box.ShowModal();
    grid->SelectProperty(grid_.NameItem(), true);
    if (auto* edit = wxDynamicCast(grid->GetEditorControl(), wxTextCtrl)) {
      edit->SetFocus();
      edit->SelectAll();
    }
    return;
  }
  IGroups* groups = GetConsoleInterface<IGroups>();
  if (groups == nullptr) return;
  wxBusyCursor busy;
  if (new_) {
    auto added = groups->AddGroup(shown);
    if (!added) {
      // A failure outside the modal loop shows no message. Either way the method returns before
      // group_ is changed, so the dialog still knows the group as it was stored.
      if (IsModal())
        ShowGroupError(this, 10563, GroupSaveMessage(added.error()),
                       "BRD_ERR_ADD_ORIGINATOR_GROUP");
      return;
    }
    // Replaces the -1 with the id the service gave out, by which the list finds the new row.
    shown.id = *added;
  } else {
    shown.id = group_.id;
    auto edited = groups->EditGroup(shown);
    if (!edited) {
      if (IsModal())
        ShowGroupError(this, 10564, GroupSaveMessage(edited.error()),
                       "BRD_ERR_EDIT_ORIGINATOR_GROUP");
      return;
    }
  }
  // Done only after the service has accepted the group: OnDiscard compares the rows with group_,
  // and RunEditor takes the id to select from it.
  group_ = std::move(shown);
  if (IsModal()) EndModal(wxID_OK);
}

void CGroupDlg::OnDiscard() {
  if (!read_only_) {
    // This also commits an open cell editor, so half-typed text counts as a change.
    const strg::Group shown = grid_.GetGroup(false);
    // The id cannot be edited and is left out. The comparison is with the group as handed in, so
    // an untouched new group or duplicate closes without a question.
    const bool same = shown.name == group_.name && shown.description == group_.description &&
                      shown.originators == group_.originators;
    if (!same) {
      wxMessageDialog box(this, GroupText(31025), GroupText(31024),
                          wxOK | wxCANCEL | wxICON_WARNING);
      if (box.ShowModal() != wxID_OK) return;
    }
  }
  if (IsModal()) EndModal(wxID_CANCEL);
}

// ---- the list ----

void CGroupRecord::Update(const strg::Group& from) {
  // The texts are filled together with the group, so that a row never shows anything but its own
  // group's values.
  group = from;
  cells[0] = from.name;
  cells[1] = std::to_string(from.originators.size());
  cells[2] = from.description;
}

// Holds no rows of its own but reads the dialog's records_, so whenever those are rebuilt, Reset
// must follow with the new count.
class CGroupsListModel : public wxDataViewVirtualListModel {
 public:
  explicit CGroupsListModel(const CGroupsDlg& dlg) : dlg_(dlg) {}
  unsigned GetColumnCount() const override { return 3; }
  wxString GetColumnType(unsigned) const override { return "string"; }
  void GetValueByRow(wxVariant& value, unsigned row, unsigned col) const override {
    // While UpdateGrid refills records_, the count the view knows can be larger than what is
    // there; a row past the end reads as empty text.
    if (row >= dlg_.records_.size() || col >= 3) {
      value = wxString();
      return;
    }
    wxString text = ToWx(dlg_.records_[row].cells[col]);
    // A row shows a single line, so each line break character becomes a space; "a\r\nb" comes out
    // with two spaces between the letters.
    text.Replace("\r", " ");
    text.Replace("\n", " ");
    value = text;
  }
  bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

 private:
  const CGroupsDlg& dlg_;
};

CGroupsDlg::CGroupsDlg(wxWindow* parent)
    : CListDialogBase(parent, {.help_key = kHelpKey,
                               .title = 10555,
                               .list_style = wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES,
                               .add_text = 31028,
                               .opening_size = wxSize(420, 200),
                               .keys_in_list_only = true,
                               .empty_double_click_adds = true,
                               .duplicate_text = 31029}),
      groups_(GetConsoleInterface<IGroups>()) {
  // Read once when the dialog is built. A missing service also makes the list read-only, and
  // UpdateGrid then returns false.
  read_only_ = groups_ == nullptr || !groups_->CanEditGroups();
  model_ = new CGroupsListModel(*this);
  wxDataViewCtrl* grid = List();
  grid->AssociateModel(model_.get());
  for (unsigned i = 0; i < 3; ++i) {
    wxDataViewColumn* column = grid->AppendTextColumn(
        GroupText(kGroupColumnCaptions[i]), i, wxDATAVIEW_CELL_INERT,
        FromDIP(kGroupColumnWidths[i]), i == 1 ? wxALIGN_CENTER : wxALIGN_LEFT,
        wxDATAVIEW_COL_RESIZABLE);
    // The order is fixed by the sort in UpdateGrid, and rows are looked up in records_ by
    // position, so the headers offer no sorting.
    column->SetSortable(false);
  }
  // Open stays enabled in a read-only list, where it only shows the group, so the button changes
  // its caption instead.
  OpenButton()->SetLabel(GroupText(read_only_ ? 31172 : 31031));
  LayOutFrame(nullptr);
}

CGroupsDlg::~CGroupsDlg() = default;

int CGroupsDlg::DoModal() {
  // The first load comes before the window, so a failure returns without showing the list. A
  // reload that fails later sets failed_, which overrides the code the modal loop ended with.
  if (!UpdateGrid()) return kIdGroupsLoadFailed;
  const int code = RunList(false);
  return failed_ ? kIdGroupsLoadFailed : code;
}

// True means that records_ is current, even when nothing had to be rebuilt. False means that the
// list cannot be used, and callers must stop there, as the dialog may already be ending.
bool CGroupsDlg::UpdateGrid() {
  if (groups_ == nullptr) return false;
  std::vector<strg::Group> loaded;
  console::Result<console::Counter> counter = console::Counter{-1};
  {
    wxBusyCursor busy;
    counter = groups_->LoadGroups(counter_, loaded);
  }
  if (!counter) {
    // On the first load this dialog is not visible yet, so the error belongs to its parent.
    ShowGroupError(IsShown() ? this : GetParent(), 10556, counter.error().message(),
                   "BRD_ERR_LOAD_GROUPS");
    failed_ = true;
    if (IsModal()) EndModal(kIdGroupsLoadFailed);
    return false;
  }
  // An unchanged counter keeps the rows and the selection: with 7 kept and 7 returned, nothing is
  // rebuilt. A negative counter is never taken as unchanged, so it rebuilds each time.
  if (*counter >= 0 && *counter == counter_) return true;
  counter_ = *counter;
  // Must be read before records_ is cleared, because SelectedId finds the id through the selected
  // row.
  const std::int64_t selected = SelectedId();
  records_.clear();
  records_.reserve(loaded.size());
  for (const strg::Group& group : loaded) {
    records_.emplace_back();
    records_.back().Update(group);
  }
  // Stable, so groups that compare as equal keep the order in which they were loaded.
  std::stable_sort(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
    return core::CompareUtf16Units(a.group.name, b.group.name) < 0;
  });
  model_->Reset(static_cast<unsigned>(records_.size()));
  ShowListOrEmptyText(records_.empty());
  // Looked up by id, as the group may now sit in another row; if it has gone, nothing stays
  // selected.
  if (selected != -1) SelectGroup(selected);
  UpdateButtons();
  return true;
}

std::vector<std::string> CGroupsDlg::Names() const {
  std::vector<std::string> names;
  names.reserve(records_.size());
  for (const CGroupRecord& record : records_) names.push_back(record.group.name);
  return names;
}

std::int64_t CGroupsDlg::SelectedId() const {
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return -1;
  const unsigned row = model_->GetRow(item);
  return row < records_.size() ? records_[row].group.id : -1;
}

// Clears the selection first, so an id that is not in the list, such as the -1 that OnBnDelete
// passes when no row follows, leaves nothing selected and the row buttons disabled.
void CGroupsDlg::SelectGroup(std::int64_t id) {
  List()->UnselectAll();
  for (std::size_t row = 0; row < records_.size(); ++row) {
    if (records_[row].group.id != id) continue;
    const wxDataViewItem item = model_->GetItem(static_cast<unsigned>(row));
    List()->Select(item);
    List()->SetCurrentItem(item);
    List()->EnsureVisible(item);
    break;
  }
  UpdateButtons();
}

void CGroupsDlg::UpdateButtons() {
  const bool any = SelectedId() != -1;
  AddButton()->Enable(!read_only_);
  DuplicateButton()->Enable(!read_only_ && any);
  OpenButton()->Enable(any);
  DeleteButton()->Enable(!read_only_ && any);
}

std::unique_ptr<wxMenu> CGroupsDlg::MakeContextMenu(bool on_row) {
  auto menu = std::make_unique<wxMenu>();
  if (on_row) {
    menu->Append(kIdUsersOpen, GroupText(read_only_ ? 31172 : 31031));
    if (!read_only_) {
      menu->Append(kIdListDuplicate, GroupText(31029));
      menu->Append(kIdUsersDelete, GroupText(31030));
      menu->AppendSeparator();
      menu->Append(kIdUsersCreate, GroupText(31028));
    }
  } else if (!read_only_) {
    menu->Append(kIdUsersCreate, GroupText(31028));
  }
  // Happens for empty space in a read-only list, where no command applies; null tells the caller
  // that there is no menu to open.
  if (menu->GetMenuItemCount() == 0) return nullptr;
  return menu;
}

// The group may be a reference into records_, as OnBnOpen passes it. It is read only to build the
// editor, which keeps its own copy; do not use it after UpdateGrid, which clears the records. With
// only_on_ok a cancelled editor leaves the list as it is, otherwise the list reloads after a
// cancel too.
void CGroupsDlg::RunEditor(const strg::Group& group, bool only_on_ok) {
  CGroupDlg dlg(this, read_only_, group);
  const bool ok = dlg.DoModal() == wxID_OK;
  // The list may have been ended while the editor was open; it must not reload or take the focus
  // then.
  if (!IsModal()) return;
  if (ok || !only_on_ok) {
    if (!UpdateGrid()) return;
    SelectGroup(dlg.Group().id);
  }
  List()->SetFocus();
}

void CGroupsDlg::OnBnNew() {
  if (read_only_ || !IsModal()) return;
  if (records_.size() > kMaxGroups) {
    wxMessageDialog box(this, GroupText(31045), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    return;
  }
  strg::Group group;
  group.name = console::NewGroupName(Names());
  RunEditor(group, true);
}

void CGroupsDlg::OnBnDuplicate() {
  if (read_only_ || !IsModal()) return;
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return;
  const unsigned row = model_->GetRow(item);
  if (row >= records_.size()) return;
  strg::Group group = records_[row].group;
  // The -1 makes the editor add the copy instead of changing the group it came from.
  group.id = -1;
  group.name = console::DuplicateGroupName(group.name, Names());
  RunEditor(group, false);
}

void CGroupsDlg::OnBnOpen() {
  if (!IsModal()) return;
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return;
  const unsigned row = model_->GetRow(item);
  if (row >= records_.size()) return;
  RunEditor(records_[row].group, false);
}

void CGroupsDlg::OnBnDelete() {
  if (read_only_ || !IsModal()) return;
  const wxDataViewItem item = List()->GetSelection();
  if (!item.IsOk()) return;
  const unsigned row = model_->GetRow(item);
  if (row >= records_.size()) return;
  // The row to select afterwards is chosen now and kept as an id, because row numbers shift once
  // the group is gone.
  std::vector<bool> selected(records_.size(), false);
  selected[row] = true;
  std::int64_t after = -1;
  if (auto next = console::RowAfterDelete(selected)) after = records_[*next].group.id;
  const strg::Group group = records_[row].group;
  wxMessageDialog box(this, ToWxLines(console::DeleteGroupQuestion(group.name)), GroupText(31035),
                      wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  {
    wxBusyCursor busy;
    auto deleted = groups_->DeleteGroup(group.id);
    if (!deleted) {
      if (IsModal())
        ShowGroupError(this, 10565, deleted.error().message(),
                       "BRD_ERR_DELETE_ORIGINATOR_GROUP");
      // After a failure the same group is selected again, provided the reload below still finds
      // it. The list reloads in both cases, so it shows what the service holds.
      after = group.id;
    }
  }
  if (!IsModal() || !UpdateGrid()) return;
  SelectGroup(after);
  List()->SetFocus();
}

void RunGroupsCommand(wxWindow* parent) {
  CGroupsDlg dlg(parent);
  dlg.DoModal();
}
