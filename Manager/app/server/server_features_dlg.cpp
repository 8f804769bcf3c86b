/*
 * Lists the server's features in two groups and runs the commands on them: add, open, delete,
 * suspend and resume. UpdateGrid merges what EnumFeatures returns into records_, and the list
 * model reads that same vector by reference, using record addresses as row identities. A command
 * copies what it needs from the selected record, calls the server or opens a feature editor, and
 * then goes through AfterChange, which reloads the list, restores a selection by id and refreshes
 * the buttons. The rights are read once, in the constructor, and checked again by the commands
 * that change something.
 */
#include "Manager/app/server/server_features_dlg.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <boost/json/value.hpp>
#include <boost/system/errc.hpp>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/choose_date_time_dlg.h"
#include "Manager/app/dialogs/column_fit.h"
#include "Manager/app/server/feature_email_editor.h"
#include "Manager/app/server/feature_files_editor.h"
#include "Manager/app/server/feature_http_editor.h"
#include "Manager/app/server/feature_odbc_editor.h"
#include "Manager/app/server/feature_proc_editor.h"
#include "Manager/app/server/feature_syslog_editor.h"
#include "Manager/app/server/server_feature_dlg.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/feature_list_rules.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString FeaturesText(std::uint32_t id) { return ToWx(LoadResString(id)); }

// The two group rows are the addresses of these two elements; record rows are their records.
const int kFeatureGroupTags[2] = {0, 0};
// Only the addresses identify a group; the stored zeros are not read. The names are references so
// that taking their address gives the array element itself.
const int& kActiveGroupTag = kFeatureGroupTags[0];
const int& kInactiveGroupTag = kFeatureGroupTags[1];

// The formatter interface has first say, then the table of known kinds; a kind in neither gets the
// general text 31155.
std::string FeatureKindDisplayName(const std::string& kind) {
  if (const IFormatter* names = GetConsoleInterface<IFormatter>())
    return names->GetFeatureKindName(kind);
  for (const console::FeatureKindEntry& entry : console::FeatureKinds())
    if (kind == entry.kind) return LoadResString(entry.text);
  return LoadResString(31155);
}

// Runs the kind's editor on `document`; wxID_OK after a create or apply. `id` receives the
// new feature's id after a create.
template <class Editor>
int RunFeatureEditor(wxWindow* parent, std::int64_t& id, bool read_only,
                     const boost::json::value& document) {
  // The stored id is passed in and read back whatever the outcome: a cancelled dialog returns it
  // unchanged, a successful create turns -1 into the server's id.
  CServerFeatureDlg<Editor> dlg(parent, id, read_only);
  dlg.m_document = document;
  const int code = dlg.DoModal();
  id = dlg.FeatureId();
  return code;
}

// `known` false (and nothing run) when the kind is none of the six.
int RunFeatureEditorOfKind(const std::string& kind, wxWindow* parent, std::int64_t& id,
                           bool read_only, const boost::json::value& document, bool& known) {
  // Tells the caller whether an editor ran, which the result alone cannot: wxID_CANCEL is returned
  // both for a cancelled editor and for an unknown kind.
  known = true;
  if (kind == "SE") return RunFeatureEditor<CFPGFwdEmail>(parent, id, read_only, document);
  if (kind == "WF") return RunFeatureEditor<CFPGFwdFiles>(parent, id, read_only, document);
  if (kind == "SH") return RunFeatureEditor<CFPGFwdHttp>(parent, id, read_only, document);
  if (kind == "EC") return RunFeatureEditor<CFPGFwdProc>(parent, id, read_only, document);
  if (kind == "EO") return RunFeatureEditor<CFPGFwdOdbc>(parent, id, read_only, document);
  if (kind == "FS") return RunFeatureEditor<CFPGFwdSyslog>(parent, id, read_only, document);
  known = false;
  return wxID_CANCEL;
}

}  // namespace

// The records under the two groups "Active" and "Inactive" (a group shows only while it holds
// a feature), sorted by name within a group. The dialog owns the records and tells the model
// after each load.
class CServerFeaturesModel : public wxDataViewModel {
 public:
  // Keeps a reference, not a copy, so changes to the dialog's vector are seen at once. The vector
  // must therefore outlive the control's use of this model.
  explicit CServerFeaturesModel(const std::vector<std::unique_ptr<CServerFeatureRecord>>& records)
      : records_(records) {}

  // wxDataViewItem holds a plain void pointer, hence the cast; the tag is never written through
  // it.
  static wxDataViewItem GroupItem(bool active) {
    return wxDataViewItem(
        const_cast<int*>(active ? &kActiveGroupTag : &kInactiveGroupTag));
  }
  static bool IsGroup(const wxDataViewItem& item) {
    return item.GetID() == &kActiveGroupTag || item.GetID() == &kInactiveGroupTag;
  }
  // Anything that is neither the root nor a group is taken to be a record's address, with no
  // lookup to confirm it. An item must therefore not be passed here after its record has been
  // erased.
  static const CServerFeatureRecord* Record(const wxDataViewItem& item) {
    if (!item.IsOk() || IsGroup(item)) return nullptr;
    return static_cast<const CServerFeatureRecord*>(item.GetID());
  }

  // The records of a group in display order.
  std::vector<const CServerFeatureRecord*> GroupRecords(bool active) const {
    std::vector<const CServerFeatureRecord*> out;
    for (const auto& record : records_)
      if (record->cfg.active == active) out.push_back(record.get());
    // Names compare by character code, so "Zeta" comes before "alpha". Equal names keep their
    // order in records_, which stops them from swapping places between calls.
    std::stable_sort(out.begin(), out.end(),
                     [](const CServerFeatureRecord* a, const CServerFeatureRecord* b) {
                       return a->cfg.name < b->cfg.name;
                     });
    return out;
  }
  // Gives the groups that have records, active first: with only suspended-or-not active features
  // the result is {true}, and with no records it is empty.
  std::vector<bool> Groups() const {
    std::vector<bool> groups;
    for (bool active : {true, false})
      if (!GroupRecords(active).empty()) groups.push_back(active);
    return groups;
  }

  // Must match the columns the dialog appends: 0 holds the group captions, 1 to 4 the state, name,
  // type and description.
  unsigned GetColumnCount() const override { return 5; }
  wxString GetColumnType(unsigned) const override { return "string"; }

  void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned col) const override {
    // The empty string is the answer for cells without text, such as column 0 of a feature's row,
    // so the variant still has the type GetColumnType promises.
    value = wxString();
    if (IsGroup(item)) {
      if (col == 0) value = FeaturesText(item.GetID() == &kActiveGroupTag ? 31159 : 31160);
      return;
    }
    const CServerFeatureRecord* record = Record(item);
    if (record == nullptr) return;
    const console::FeatureRowTexts row =
        console::FeatureRow(record->cfg, FeatureKindDisplayName(record->cfg.kind));
    switch (col) {
      case 1: value = ToWx(row.state); break;
      case 2: value = ToWx(row.name); break;
      case 3: value = ToWx(row.type); break;
      case 4: value = ToWx(row.description); break;
      default: break;
    }
  }
  // The cells are display only; changes go through the feature editor and the server.
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned) override { return false; }
  bool GetAttr(const wxDataViewItem& item, unsigned, wxDataViewItemAttr& attr) const override {
    if (!IsGroup(item)) return false;
    attr.SetBold(true);
    return true;
  }

  // A record's parent follows from its active flag, so a feature moves to the other group when a
  // reload changes that flag. A group has the invisible root, the invalid item, as its parent.
  wxDataViewItem GetParent(const wxDataViewItem& item) const override {
    const CServerFeatureRecord* record = Record(item);
    return record == nullptr ? wxDataViewItem() : GroupItem(record->cfg.active);
  }
  // The invalid item stands for the root and must count as a container, or the control would not
  // ask for the groups.
  bool IsContainer(const wxDataViewItem& item) const override {
    return !item.IsOk() || IsGroup(item);
  }
  // A group row shows its caption across the row.
  bool HasContainerColumns(const wxDataViewItem&) const override { return false; }
  // The root yields the groups, a group yields its sorted records, and a record yields nothing. It
  // uses the same helpers as DisplayOrder, so both agree on grouping and name order.
  unsigned GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override {
    if (!item.IsOk()) {
      for (bool active : Groups()) children.Add(GroupItem(active));
      return static_cast<unsigned>(children.size());
    }
    if (!IsGroup(item)) return 0;
    for (const CServerFeatureRecord* record : GroupRecords(item.GetID() == &kActiveGroupTag))
      children.Add(wxDataViewItem(const_cast<CServerFeatureRecord*>(record)));
    return static_cast<unsigned>(children.size());
  }

 private:
  const std::vector<std::unique_ptr<CServerFeatureRecord>>& records_;
};

CServerFeaturesDlg::CServerFeaturesDlg(wxWindow* parent)
    : ResizableDialog(parent, FeaturesText(14950), kHelpKey, wxSize(520, 142)),
      features_(GetConsoleInterface<IServerFeatures>()) {
  SetName(kHelpKey);
  // Without the IServerFeatures interface both rights are false, and the dialog takes its
  // read-only form.
  edit_right_ = features_ != nullptr && features_->CanEditFeatures();
  suspend_right_ = features_ != nullptr && features_->CanSuspendFeatures();
  wxString title = FeaturesText(14950);
  if (!edit_right_) title += " (" + FeaturesText(31108) + ")";
  SetTitle(title);
  SetIcon(wxArtProvider::GetIcon(wxART_EXECUTABLE_FILE, wxART_FRAME_ICON));

  const wxPoint list_at = DluPoint(7, 7);
  const wxSize list_size = DluSize(506, 107);
  list_ = new wxDataViewCtrl(this, kIdList, list_at, list_size, wxDV_SINGLE | wxDV_ROW_LINES);
  model_ = new CServerFeaturesModel(records_);
  // The second argument of each column below is the model column that GetValue switches on, so the
  // numbers here and there must change together.
  list_->AssociateModel(model_.get());
  list_->AppendTextColumn(FeaturesText(14959), 0, wxDATAVIEW_CELL_INERT, FromDIP(90),
                          wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  list_->AppendTextColumn(FeaturesText(31077), 1, wxDATAVIEW_CELL_INERT, FromDIP(110),
                          wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  list_->AppendTextColumn(FeaturesText(31018), 2, wxDATAVIEW_CELL_INERT, FromDIP(150),
                          wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE | wxDATAVIEW_COL_SORTABLE);
  list_->AppendTextColumn(FeaturesText(14954), 3, wxDATAVIEW_CELL_INERT, FromDIP(150),
                          wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);
  list_->AppendTextColumn(FeaturesText(31020), 4, wxDATAVIEW_CELL_INERT, FromDIP(300),
                          wxALIGN_LEFT, wxDATAVIEW_COL_RESIZABLE);

  // An empty list says how to begin, in its place.
  empty_ = new wxPanel(this, wxID_ANY, list_at, list_size, wxBORDER_THEME);
  empty_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX));
  auto* hint = new wxStaticText(empty_, wxID_ANY, FeaturesText(14976));
  hint->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  auto* hint_sizer = new wxBoxSizer(wxVERTICAL);
  // The equal stretch above and below keeps the hint vertically centred as the panel grows.
  hint_sizer->AddStretchSpacer();
  hint_sizer->Add(hint, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, FromDIP(8));
  hint_sizer->AddStretchSpacer();
  empty_->SetSizer(hint_sizer);
  empty_->Hide();

  const wxString arrow = ToWx(" \u25BE");
  AddHelpButton(7, 119);
  add_ = new wxButton(this, kIdAdd, FeaturesText(14951) + arrow, DluPoint(33, 119),
                      DluSize(80, 16));
  // Without the edit right the same command only views the feature, so it gets another caption;
  // MakeContextMenu makes the same choice.
  open_ = new wxButton(this, kIdOpen, FeaturesText(edit_right_ ? 14952 : 31172),
                       DluPoint(117, 119), DluSize(68, 16));
  delete_ = new wxButton(this, kIdDelete, FeaturesText(31030), DluPoint(189, 119),
                         DluSize(60, 16));
  // Has an id of its own so that the anchor loop below can move it with the buttons.
  new wxStaticLine(this, kIdSeparator, DluPoint(255, 119), DluSize(1, 16), wxLI_VERTICAL);
  suspend_ = new wxButton(this, kIdSuspend, FeaturesText(14967), DluPoint(262, 119),
                          DluSize(64, 16));
  resume_ = new wxButton(this, kIdResume, FeaturesText(14968) + arrow, DluPoint(330, 119),
                         DluSize(64, 16));
  auto* close = new wxButton(this, wxID_CANCEL, FeaturesText(31032), DluPoint(453, 119),
                             DluSize(60, 16));
  SetResizePercentWnd(Anchors(), *list_, 0, 0, 100, 100);
  SetResizePercentWnd(Anchors(), *empty_, 0, 0, 100, 100);
  for (int id : {kIdAdd, kIdOpen, kIdDelete, kIdSeparator, kIdSuspend, kIdResume})
    SetResizePercent(Anchors(), id, 0, 100, 0, 0);
  SetResizePercentWnd(Anchors(), *close, 100, 100, 0, 0);
  FinishAnchors();

  add_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (!edit_right_) return;
    // PopupMenu returns after the menu has closed, so a menu owned by this handler lives long
    // enough. Its commands arrive in OnMenu.
    std::unique_ptr<wxMenu> menu = MakeAddMenu();
    ShowMenuBelow(*add_, *menu);
  });
  open_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOpen(); });
  delete_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDelete(); });
  suspend_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { SetSuspended(true, std::nullopt); });
  resume_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    const CServerFeatureRecord* record = SelectedRecord();
    if (record == nullptr) return;
    // Built anew for each click, because its entries depend on whether the server holds a state
    // for this feature at that moment.
    std::unique_ptr<wxMenu> menu = MakeResumeMenu(record->id);
    ShowMenuBelow(*resume_, *menu);
  });
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  // One handler serves the add, resume and context menus, which keeps their command ids in a
  // single place.
  Bind(wxEVT_MENU, &CServerFeaturesDlg::OnMenu, this);

  list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { UpdateButtons(); });
  list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
    // Activating a group row opens nothing.
    if (CServerFeaturesModel::Record(event.GetItem()) != nullptr) OnOpen();
  });
  list_->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this](wxDataViewEvent& event) {
    // Only a feature's row has a menu; a right click selects it first.
    if (CServerFeaturesModel::Record(event.GetItem()) == nullptr) return;
    list_->Select(event.GetItem());
    list_->SetCurrentItem(event.GetItem());
    // The buttons are brought in line with the new selection before the menu, which is built from
    // that selection, opens.
    UpdateButtons();
    if (std::unique_ptr<wxMenu> menu = MakeContextMenu()) PopupMenu(menu.get());
  });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // The keys act only without modifiers and while the list itself has the focus, so Enter on a
    // focused button still presses that button. A handled key returns without Skip and goes no
    // further.
    if (event.GetModifiers() == wxMOD_NONE && IsModal() && FindFocus() == list_) {
      switch (event.GetKeyCode()) {
        case WXK_DELETE:
        case WXK_NUMPAD_DELETE: return OnDelete();
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER: return OnOpen();
        default: break;
      }
    }
    event.Skip();
  });
}

CServerFeaturesDlg::~CServerFeaturesDlg() {
  // The control may ask the model while it goes; the records go after it.
  if (list_ != nullptr) list_->AssociateModel(nullptr);
}

int CServerFeaturesDlg::DoModal() {
  // The first load runs before the dialog is on screen; if it fails, the error has been shown and
  // the dialog does not open.
  if (!UpdateGrid()) return kLoadFailed;
  UpdateButtons();
  list_->SetFocus();
  const int code = ResizableDialog::DoModal();
  // A later reload can fail as well; the flag makes that the result whatever code the base class
  // returns.
  return load_failed_ ? kLoadFailed : code;
}

// Reads all features from the server and brings records_ and the list in line with them. On
// failure it shows the error, ends a running dialog and returns false, after which callers must
// not go on using the list.
bool CServerFeaturesDlg::UpdateGrid() {
  std::map<std::int64_t, feature::Cfg> loaded;
  console::Result<void> result =
      features_ != nullptr
          ? features_->EnumFeatures(loaded)
          : console::Result<void>(boost::system::errc::make_error_code(
                boost::system::errc::invalid_argument));
  if (!result) {
    ShowError(14958, result.error().message(), "BRD_ERR_ENUMERATE_FEATURES");
    load_failed_ = true;
    // During the first load no modal loop is running yet, so there is nothing to end and DoModal
    // reports the failure itself.
    if (IsModal()) EndModal(kLoadFailed);
    return false;
  }
  std::vector<std::string> names;
  names.reserve(loaded.size());
  for (auto& [id, cfg] : loaded) {
    names.push_back(cfg.name);
    // A known id has its record updated in place instead of replaced. The vector holds pointers,
    // so a surviving record keeps its address, and with it its row identity, even when the vector
    // grows.
    auto found = std::find_if(records_.begin(), records_.end(),
                              [id = id](const auto& record) { return record->id == id; });
    if (found != records_.end()) {
      (*found)->cfg = cfg;
    } else {
      auto record = std::make_unique<CServerFeatureRecord>();
      record->id = id;
      record->cfg = cfg;
      records_.push_back(std::move(record));
    }
  }
  // Worked out from the names of the whole list, so OnNewFeature can suggest a name without
  // another request.
  next_number_ = console::NextFeatureNumber(names);
  // Drops features the server no longer has: with records 1, 2, 3 and a reply of 1, 3, 4, record 4
  // was added above and record 2 goes here.
  std::erase_if(records_, [&loaded](const auto& record) { return !loaded.contains(record->id); });

  list_->Freeze();
  // Makes the control forget its rows and read the model afresh. The groups are then expanded
  // again, and freezing hides the steps in between.
  model_->Cleared();
  for (bool active : model_->Groups()) list_->Expand(CServerFeaturesModel::GroupItem(active));
  FitColumnToCells(*list_, 3);  // the type names
  list_->Thaw();
  const bool empty = records_.empty();
  list_->Show(!empty);
  empty_->Show(empty);
  return true;
}

bool CServerFeaturesDlg::ShowsEmptyHint() const { return empty_->IsShown(); }

// Ids in the order the model lists them, groups first and then names. OnDelete uses it to find the
// row next to the one being deleted.
std::vector<std::int64_t> CServerFeaturesDlg::DisplayOrder() const {
  std::vector<std::int64_t> ids;
  for (bool active : model_->Groups())
    for (const CServerFeatureRecord* record : model_->GroupRecords(active))
      ids.push_back(record->id);
  return ids;
}

const CServerFeatureRecord* CServerFeaturesDlg::SelectedRecord() const {
  // A selected feature comes first; otherwise the row with the keyboard cursor counts. The result
  // is null when neither is a feature, and the pointer is good only until a reload erases that
  // record.
  if (const auto* record = CServerFeaturesModel::Record(list_->GetSelection())) return record;
  return CServerFeaturesModel::Record(list_->GetCurrentItem());
}

// An id that is not in the list selects nothing, which can happen when the feature vanished before
// the reload; the buttons are refreshed all the same.
void CServerFeaturesDlg::SelectById(std::int64_t id) {
  for (const auto& record : records_) {
    if (record->id != id) continue;
    const wxDataViewItem item(record.get());
    list_->Select(item);
    list_->SetCurrentItem(item);
    list_->EnsureVisible(item);
    break;
  }
  UpdateButtons();
}

void CServerFeaturesDlg::UpdateButtons() {
  // The rules for the buttons live in FeatureButtonState; this only hands over the rights and a
  // copy of the selected feature, or nothing when no feature is selected.
  console::FeatureListState state{edit_right_, suspend_right_, std::nullopt};
  if (const CServerFeatureRecord* record = SelectedRecord()) state.selected = record->cfg;
  const console::FeatureButtons buttons = console::FeatureButtonState(state);
  add_->Enable(buttons.add);
  open_->Enable(buttons.open);
  delete_->Enable(buttons.remove);
  suspend_->Enable(buttons.suspend);
  resume_->Enable(buttons.resume);
}

// The common end of the commands: reload, then select by id, because the ids stay meaningful when
// rows have moved or gone.
void CServerFeaturesDlg::AfterChange(std::optional<std::int64_t> select) {
  // A failed reload has already shown its error and ended the dialog.
  if (!UpdateGrid()) return;
  list_->UnselectAll();
  if (select) SelectById(*select);
  UpdateButtons();
  list_->SetFocus();
}

void CServerFeaturesDlg::ShowError(std::uint32_t title, const std::string& message,
                                   const char* keyword) {
  // Before the list is on screen (the first load) the error belongs to the list's parent.
  CErrMessageDlg dlg(LoadResString(title), IsShown() ? this : GetParent());
  dlg.Message = message;
  dlg.SupportKeyword = keyword;
  dlg.DoModal();
}

void CServerFeaturesDlg::ShowMenuBelow(wxButton& button, wxMenu& menu) {
  // The rectangle is in the dialog's coordinates, as PopupMenu expects; the extra pixel puts the
  // menu just under the button's edge.
  const wxRect rect = button.GetRect();
  PopupMenu(&menu, rect.GetLeft(), rect.GetBottom() + 1);
}

std::unique_ptr<wxMenu> CServerFeaturesDlg::MakeAddMenu() const {
  auto menu = std::make_unique<wxMenu>();
  // The command ids come from the same table that OnMenu searches, so a kind added to the table
  // gets its entry and its dispatch together. It also needs a branch in RunFeatureEditorOfKind to
  // open an editor.
  for (const console::FeatureKindEntry& kind : console::FeatureKinds())
    menu->Append(kind.command, FeaturesText(kind.text));
  return menu;
}

std::unique_ptr<wxMenu> CServerFeaturesDlg::MakeResumeMenu(std::int64_t id) const {
  // Only whether a state exists matters; a failure to read it is no error to show.
  const bool has_state = features_ != nullptr && features_->GetFeatureState(id).has_value();
  auto menu = std::make_unique<wxMenu>();
  for (const console::FeatureMenuEntry& entry : console::FeatureResumeMenu(has_state))
    menu->Append(entry.command, ToWx(entry.text));
  return menu;
}

std::unique_ptr<wxMenu> CServerFeaturesDlg::MakeContextMenu() const {
  const CServerFeatureRecord* record = SelectedRecord();
  // Null tells the caller to show no menu.
  if (record == nullptr) return nullptr;
  auto menu = std::make_unique<wxMenu>();
  if (suspend_right_) {
    // The stored flag decides, so the menu never offers what would change nothing.
    if (record->cfg.suspended)
      menu->AppendSubMenu(MakeResumeMenu(record->id).release(), FeaturesText(14968));
    else
      menu->Append(kIdSuspend, FeaturesText(14967));
    // Added only along with the suspend or resume entry, so a user without that right does not get
    // a menu that starts with a separator.
    menu->AppendSeparator();
  }
  menu->Append(kIdOpen, FeaturesText(edit_right_ ? 14952 : 31172));
  if (edit_right_) menu->Append(kIdDelete, FeaturesText(31030));
  return menu;
}

void CServerFeaturesDlg::OnMenu(wxCommandEvent& event) {
  const int id = event.GetId();
  // The editor runs once the menu has gone: a dialog run from inside the menu's command does
  // not get its keys as its own (Escape in a typed cell would skip ending the edit).
  for (const console::FeatureKindEntry& kind : console::FeatureKinds())
    if (kind.command == id) {
      // The kind is copied into the lambda because the call runs later, after this handler has
      // returned.
      CallAfter([this, chosen = std::string(kind.kind)] { OnNewFeature(chosen); });
      return;
    }
  switch (id) {
    case kIdOpen: return OnOpen();
    case kIdDelete: return OnDelete();
    case kIdSuspend: return SetSuspended(true, std::nullopt);
    case console::kCmdResumeFromSuspension:
    case console::kCmdResumeFromNow:
    case console::kCmdResumeFromDateTime: return OnResumeCommand(id);
    // Commands that belong to none of the menus are passed on.
    default: event.Skip();
  }
}

void CServerFeaturesDlg::OnNewFeature(const std::string& kind) {
  if (!edit_right_) return;
  // The suggested name is the prefix followed by the next free number, so a next_number_ of 4
  // gives a name ending in 4.
  const boost::json::value document = console::NewFeatureTemplate(
      kind, console::FeatureNamePrefix() + std::to_string(next_number_));
  // A kind without a template gives null, and no editor is opened.
  if (document.is_null()) return;
  // -1 makes the editor dialog create instead of edit; after success it holds the new feature's
  // id, which AfterChange selects.
  std::int64_t id = -1;
  bool known = false;
  if (RunFeatureEditorOfKind(kind, this, id, false, document, known) != wxID_OK) return;
  AfterChange(id);
}

void CServerFeaturesDlg::OnOpen() {
  const CServerFeatureRecord* record = SelectedRecord();
  if (record == nullptr || features_ == nullptr) return;
  std::int64_t id = record->id;
  // Id and kind are copied because the editor runs for as long as the user likes, and the record
  // should not be needed in that time.
  const std::string kind = record->cfg.kind;
  // The editor gets the full document freshly read from the server, not the summary kept for the
  // list.
  console::Result<boost::json::value> document = features_->LoadFeature(id);
  if (!document) {
    ShowError(14963, document.error().message(), "BRD_ERR_LOAD_FEATURE");
    return;
  }
  bool known = false;
  // The result is not needed: the list is reloaded after a cancel too, which also picks up changes
  // made elsewhere in the meantime. Without the edit right the editor opens read-only.
  RunFeatureEditorOfKind(kind, this, id, !edit_right_, *document, known);
  if (!known) return;
  AfterChange(id);
}

void CServerFeaturesDlg::OnDelete() {
  if (!edit_right_ || features_ == nullptr) return;
  // Stricter than SelectedRecord: a row that merely has the keyboard cursor is not deleted, it
  // must be selected.
  const CServerFeatureRecord* record = CServerFeaturesModel::Record(list_->GetSelection());
  if (record == nullptr) return;
  const std::int64_t id = record->id;
  const std::string name = record->cfg.name;
  // The row after it in display order takes the selection, else the one before.
  std::optional<std::int64_t> neighbour;
  // Taken before the deletion, since the reload removes the id and its place in the order. With 5,
  // 8, 2, deleting 8 selects 2 and deleting 2 selects 8; a single row leaves nothing to select.
  const std::vector<std::int64_t> order = DisplayOrder();
  const auto at = std::find(order.begin(), order.end(), id);
  if (at != order.end()) {
    if (at + 1 != order.end())
      neighbour = *(at + 1);
    else if (at != order.begin())
      neighbour = *(at - 1);
  }
  wxMessageDialog box(this, ToWxLines(console::DeleteFeatureQuestion(name)), FeaturesText(31035),
                      wxOK | wxCANCEL | wxICON_WARNING);
  if (box.ShowModal() != wxID_OK) return;
  const console::Result<void> deleted = features_->DeleteFeature(id);
  if (!deleted) ShowError(14964, deleted.error().message(), "BRD_ERR_DELETE_FEATURE");
  // Reloads even after a failure, as the list may be out of date; then the feature itself is
  // selected again, provided it still exists.
  AfterChange(deleted ? neighbour : std::optional<std::int64_t>(id));
}

// Suspends or resumes the selected feature. `from` matters only for resuming and says where to
// continue; suspending passes nothing.
void CServerFeaturesDlg::SetSuspended(bool suspend, std::optional<std::string> from) {
  const CServerFeatureRecord* record = SelectedRecord();
  if (record == nullptr || features_ == nullptr || !suspend_right_) return;
  // Already in the wanted state, so the server is not asked and the list is not reloaded.
  if (record->cfg.suspended == suspend) return;
  const std::int64_t id = record->id;
  const console::Result<void> done =
      suspend ? features_->SuspendFeature(id) : features_->ResumeFeature(id, std::move(from));
  if (!done)
    ShowError(suspend ? 14978 : 14979, done.error().message(),
              suspend ? "BRD_ERR_SUSPEND_FEATURE" : "BRD_ERR_RESUME_FEATURE");
  // Runs after success and failure alike, so the row shows the state the server really has.
  AfterChange(id);
}

void CServerFeaturesDlg::OnResumeCommand(int command) {
  // The two fixed starting points translate directly from the command; only the third needs a date
  // and time from the user.
  if (command != console::kCmdResumeFromDateTime)
    return SetSuspended(false, console::FeatureResumeFrom(command));
  CChooseDateTimeDlg picker(this, LoadResString(14977));
  if (picker.DoModal() != wxID_OK) return;
  // The user picks a local time; the server takes the time in UTC.
  const std::optional<std::string> from = console::FeatureResumeFromLocal(picker.Result());
  // No usable time came out of the conversion, so the feature stays suspended.
  if (!from) return;
  SetSuspended(false, from);
}
