/*
 * Shows product versions as a two-level list with the details of the selected one below it. The
 * dialog's constructor asks the manager for the update document, turns it into rows and hands them
 * to Model, which groups them and serves them to the wxDataViewCtrl through numeric item ids. The
 * model's vectors are filled in its constructor and must not change afterwards, because the ids
 * are computed from their sizes. A selection change goes through OnSelectionChanged, which moves
 * from a group to its first version, and ends in ShowDetails, which fills the name line and the
 * text box.
 */
#include "Manager/app/dialogs/updates_dlg.h"

#include <cstdint>

#include <boost/json.hpp>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString UpdText(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

// ---- CUpdateRecord ----

CUpdateRecord::CUpdateRecord(const console::UpdateRow& row)
    : m_row(row),
      m_group(row.group_key, UpdText(12048) + " " + ToWx(row.group_text)),
      m_version(row.version_key, ToWx(row.version_text)) {}

// The row holds a string id, so the text is looked up on each call.
wxString CUpdateRecord::Status() const { return UpdText(m_row.status_text); }

// ---- the list's model: group rows holding their versions ----

class CUpdatesDlg::Model : public wxDataViewModel {
 public:
  struct Group {
    CUpdateVerItem item;
    std::vector<std::size_t> rows;  // indexes into records
  };

  // Expects rows of one group next to each other, since a row is compared with the last group
  // only. Group keys A, A, B give groups with rows {0, 1} and {2}, and row_group 0, 0, 1; a later
  // A would open a second group A.
  explicit Model(const std::vector<console::UpdateRow>& rows) {
    for (const console::UpdateRow& row : rows) {
      records.push_back(std::make_unique<CUpdateRecord>(row));
      // The empty test must come first: back() on an empty vector is undefined.
      if (groups.empty() || group_keys.back() != row.group_key) {
        groups.push_back({records.back()->Group(), {}});
        group_keys.push_back(row.group_key);
      }
      groups.back().rows.push_back(records.size() - 1);
      row_group.push_back(groups.size() - 1);
    }
  }

  // Item ids: groups are 1…G, rows G+1…G+R, so that no id is null.
  wxDataViewItem GroupItem(std::size_t group) const {
    return wxDataViewItem(reinterpret_cast<void*>(group + 1));
  }
  // With 2 groups and 3 rows the groups have ids 1 and 2 and the rows 3, 4 and 5. The offset
  // depends on the number of groups, so an id made before the groups are complete would point
  // elsewhere.
  wxDataViewItem RowItem(std::size_t row) const {
    return wxDataViewItem(reinterpret_cast<void*>(groups.size() + row + 1));
  }
  bool IsGroup(const wxDataViewItem& item) const {
    const auto id = reinterpret_cast<std::uintptr_t>(item.GetID());
    return id >= 1 && id <= groups.size();
  }
  // Call it for group items only: the id 0 of the invisible root would wrap round to a huge index.
  std::size_t GroupOf(const wxDataViewItem& item) const {
    return reinterpret_cast<std::uintptr_t>(item.GetID()) - 1;
  }
  // Gives null for the root, for groups and for ids past the last row. The lower bound is tested
  // first, so the subtraction cannot wrap. The model keeps ownership of the record.
  const CUpdateRecord* RecordOf(const wxDataViewItem& item) const {
    const auto id = reinterpret_cast<std::uintptr_t>(item.GetID());
    if (id <= groups.size() || id > groups.size() + records.size()) return nullptr;
    return records[id - groups.size() - 1].get();
  }
  // Unlike RecordOf this checks nothing; the item must be a row.
  std::size_t RowIndexOf(const wxDataViewItem& item) const {
    return reinterpret_cast<std::uintptr_t>(item.GetID()) - groups.size() - 1;
  }

  unsigned int GetColumnCount() const override { return 2; }
  wxString GetColumnType(unsigned int) const override { return "string"; }

  void GetValue(wxVariant& value, const wxDataViewItem& item, unsigned int column) const override {
    if (IsGroup(item)) {
      value = column == 0 ? groups[GroupOf(item)].item.Text() : wxString();
      return;
    }
    const CUpdateRecord* record = RecordOf(item);
    if (record == nullptr) {
      value = wxString();
      return;
    }
    value = column == 0 ? record->Version().Text() : record->Status();
  }
  // Refuses every edit, as the list is read-only.
  bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }

  bool GetAttr(const wxDataViewItem& item, unsigned int, wxDataViewItemAttr& attr) const override {
    if (IsGroup(item)) {
      attr.SetBold(true);
      attr.SetColour(wxColour(0x40, 0x50, 0x68));
      return true;
    }
    const CUpdateRecord* record = RecordOf(item);
    // The installed version stands out in bold, without the colour of the groups.
    if (record != nullptr && record->Row().installed) {
      attr.SetBold(true);
      return true;
    }
    return false;
  }

  // Groups lie directly under the root, so both the root and a group answer with the null item. A
  // row finds its group through row_group.
  wxDataViewItem GetParent(const wxDataViewItem& item) const override {
    if (!item.IsOk() || IsGroup(item)) return wxDataViewItem();
    return GroupItem(row_group[RowIndexOf(item)]);
  }
  // The null item is the root and has to count as a container, or the control would not ask for
  // the groups.
  bool IsContainer(const wxDataViewItem& item) const override {
    return !item.IsOk() || IsGroup(item);
  }
  // A group shows its caption in the expander column and nothing in the other.
  bool HasContainerColumns(const wxDataViewItem&) const override { return false; }
  unsigned int GetChildren(const wxDataViewItem& item,
                           wxDataViewItemArray& children) const override {
    if (!item.IsOk()) {
      for (std::size_t g = 0; g < groups.size(); ++g) children.Add(GroupItem(g));
      return static_cast<unsigned int>(groups.size());
    }
    if (!IsGroup(item)) return 0;
    const Group& group = groups[GroupOf(item)];
    for (std::size_t row : group.rows) children.Add(RowItem(row));
    return static_cast<unsigned int>(group.rows.size());
  }

  // Newest first, whichever column is chosen: groups by their major.minor, rows by version.
  bool HasDefaultCompare() const override { return true; }
  int Compare(const wxDataViewItem& a, const wxDataViewItem& b, unsigned int,
              bool ascending) const override {
    int order = 0;
    if (IsGroup(a) && IsGroup(b)) {
      // CUpdateVerItem::Compare is already reversed: keys 5 and 3 give -1, which puts 5 first in
      // ascending order.
      order = groups[GroupOf(a)].item.Compare(groups[GroupOf(b)].item);
    } else {
      const CUpdateRecord* ra = RecordOf(a);
      const CUpdateRecord* rb = RecordOf(b);
      if (ra != nullptr && rb != nullptr) order = ra->Version().Compare(rb->Version());
    }
    if (order == 0)  // equal keys keep the document's order
      order = reinterpret_cast<std::uintptr_t>(a.GetID()) <
                      reinterpret_cast<std::uintptr_t>(b.GetID())
                  ? -1
                  : 1;
    // A descending sort negates the result, the tie-break by id included.
    return ascending ? order : -order;
  }

  // Held by pointer; Model hands out plain pointers to these records, which stay valid as long as
  // the model lives.
  std::vector<std::unique_ptr<CUpdateRecord>> records;
  std::vector<Group> groups;
  // Runs parallel to groups. It is needed while grouping because CUpdateVerItem does not give out
  // its key.
  std::vector<std::uint32_t> group_keys;
  // The group index of each row, the reverse of Group::rows.
  std::vector<std::size_t> row_group;
};

// ---- CUpdatesDlg ----

CUpdatesDlg::CUpdatesDlg(wxWindow* owner)
    : ResizableDialog(owner, UpdText(12047), kKey, wxSize(384, 300)) {
  m_grid = new wxDataViewCtrl(this, kIdGrid, DluPoint(7, 7), DluSize(370, 123),
                              wxDV_SINGLE | wxDV_ROW_LINES | wxDV_VERT_RULES);
  m_name = new wxStaticText(this, kIdName, wxString(), DluPoint(7, 136), DluSize(370, 10),
                            wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  wxFont bold = m_name->GetFont();
  bold.SetWeight(wxFONTWEIGHT_BOLD);
  m_name->SetFont(bold);
  m_details = new wxTextCtrl(this, kIdDetails, wxString(), DluPoint(7, 149), DluSize(370, 124),
                             wxTE_MULTILINE | wxTE_READONLY);
  AddHelpButton(7, 279);
  m_download = new wxButton(this, kIdDownload, wxString::FromUTF8("\xF0\x9F\x8C\x90 ") + UpdText(12036),
                            DluPoint(219, 279), DluSize(88, 16));
  auto* close = new wxButton(this, wxID_CANCEL, UpdText(31032), DluPoint(313, 279),
                             DluSize(64, 16));
  close->SetDefault();
  // The grid and the details share added height equally, and the name line between them moves down
  // by the grid's half.
  SetResizePercent(Anchors(), kIdGrid, 0, 0, 100, 50);
  SetResizePercent(Anchors(), kIdName, 0, 50, 100, 0);
  SetResizePercent(Anchors(), kIdDetails, 0, 50, 100, 50);
  SetResizePercent(Anchors(), kIdDownload, 100, 100, 0, 0);
  SetResizePercent(Anchors(), wxID_CANCEL, 100, 100, 0, 0);
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  m_download->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (m_manager != nullptr) m_manager->OpenWebLink("downloads");
  });

  // The document is asked for once; a failure still lists the own version.
  boost::json::value document;
  // A separate flag, because a default-constructed document is a JSON null and could not be told
  // from a received one.
  bool have_document = false;
  if (m_manager != nullptr) {
    wxBusyCursor busy;
    auto checked = m_manager->CheckUpdates(true);
    if (checked) {
      document = std::move(*checked);
      have_document = true;
    } else {
      // The box runs inside the constructor, so the list is filled only after the user has closed
      // it.
      CErrMessageDlg error(LoadResString(12035), this);
      error.Message = checked.error().message();
      error.SupportKeyword = "BRD_ERR_CHECK_UPDATES";
      error.DoModal();
    }
  }
  // m_model takes over the reference that new creates, and AssociateModel adds one for the
  // control.
  m_model = new Model(console::UpdateRowsOf(have_document ? &document : nullptr));
  m_grid->AssociateModel(m_model.get());
  m_grid->AppendTextColumn(UpdText(12032), 0, wxDATAVIEW_CELL_INERT, FromDIP(160));
  m_grid->AppendTextColumn(UpdText(12046), 1, wxDATAVIEW_CELL_INERT,
                           FromDIP(260));
  m_grid->SetExpanderColumn(m_grid->GetColumn(0));
  // Has to follow AssociateModel, since the control expands items of its model.
  for (std::size_t g = 0; g < m_model->groups.size(); ++g) m_grid->Expand(m_model->GroupItem(g));
  m_grid->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED,
               [this](wxDataViewEvent&) { OnSelectionChanged(); });

  // Selects the first installed version and stops there. Without one nothing is selected, and
  // ShowDetails below runs with no record.
  for (std::size_t r = 0; r < m_model->records.size(); ++r)
    if (m_model->records[r]->Row().installed) {
      FocusItem(m_model->RowItem(r));
      break;
    }
  ShowDetails();
  FinishAnchors();
  m_grid->SetFocus();
}

CUpdatesDlg::~CUpdatesDlg() {
  // The control lets go of the model before the records go.
  m_grid->AssociateModel(nullptr);
}

const std::vector<std::unique_ptr<CUpdateRecord>>& CUpdatesDlg::Records() const {
  return m_model->records;
}

std::vector<wxString> CUpdatesDlg::GroupCaptions() const {
  std::vector<wxString> captions;
  for (const Model::Group& group : m_model->groups) captions.push_back(group.item.Text());
  return captions;
}

// A selected group also gives null, since RecordOf knows rows only.
const CUpdateRecord* CUpdatesDlg::Focused() const {
  const wxDataViewItem item = m_grid->GetSelection();
  return item.IsOk() ? m_model->RecordOf(item) : nullptr;
}

// Selecting may send selection events, and the flag makes OnSelectionChanged ignore them. The
// caller therefore has to refresh the details itself.
void CUpdatesDlg::FocusItem(const wxDataViewItem& item) {
  m_focusing = true;
  m_grid->UnselectAll();
  m_grid->Select(item);
  m_grid->SetCurrentItem(item);
  m_grid->EnsureVisible(item);
  m_focusing = false;
}

// An index out of range is ignored. FocusItem silences the event, so the handler is called
// directly and moves on to the group's first version.
void CUpdatesDlg::FocusGroup(std::size_t group) {
  if (group >= m_model->groups.size()) return;
  FocusItem(m_model->GroupItem(group));
  OnSelectionChanged();
}

void CUpdatesDlg::OnSelectionChanged() {
  if (m_focusing) return;
  const wxDataViewItem item = m_grid->GetSelection();
  // A group row passes the focus to its first version.
  if (item.IsOk() && m_model->IsGroup(item)) {
    const Model::Group& group = m_model->groups[m_model->GroupOf(item)];
    // The first version in the order of the records, whatever sorting the grid shows at the
    // moment.
    if (!group.rows.empty()) FocusItem(m_model->RowItem(group.rows.front()));
  }
  ShowDetails();
}

void CUpdatesDlg::ShowDetails() {
  const CUpdateRecord* record = Focused();
  m_name->SetLabel(record != nullptr ? UpdText(12048) + " " + record->Version().Text()
                                     : wxString());
  const std::string server = m_manager != nullptr ? m_manager->GetServerVersion() : std::string();
  // ChangeValue replaces the text without sending a text event, unlike SetValue.
  m_details->ChangeValue(
      ToWxLines(console::UpdateDetailsText(record != nullptr ? &record->Row() : nullptr, server)));
}

std::string CUpdatesDlg::NameText() const { return FromWx(m_name->GetLabel()); }
std::string CUpdatesDlg::DetailsText() const { return FromWx(m_details->GetValue()); }
