#pragma once
// The originator groups of the storage: the list (create, duplicate, open, delete) and the
// editor of one group (name, description, members). Members are picked in the originator
// picker by index. The list rebuilds its rows only when the group table's change counter
// moved, so a reload keeps the selection when nothing changed.
//
//   CGroupsDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/object.h>
#include <wx/propgrid/props.h>

#include "Manager/app/dialogs/list_dialog_base.h"
#include "Manager/app/grid/property_grid.h"
#include "storage/group.h"

class IGroups;
class CGroupsListModel;

// ---- the editor ----

// The member row: "7 originators", a button and a double click open the picker.
class CPGISelectedOriginators : public CPGIWithButtons<wxStringProperty> {
 public:
  CPGISelectedOriginators(const wxString& label, const wxString& name);
  void SetMembers(const std::set<std::int64_t>& members);
  const std::set<std::int64_t>& Members() const { return members_; }
  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  bool OnDoubleClick() override;
  // Opens the picker in index mode; true when the user applied.
  bool SelectOriginators();

 private:
  std::set<std::int64_t> members_;
};

// The editor's grid: Name, its child Description, and the member row.
class CPGridGroup {
 public:
  void Create(wxWindow* parent, const strg::Group& group, bool read_only);
  // The shown values; with `validate` an empty name throws CGroupNameMissing.
  strg::Group GetGroup(bool validate) const;
  CPGGridManager* Grid() const { return grid_; }
  wxPGProperty* NameItem() const { return name_; }
  wxPGProperty* DescriptionItem() const { return description_; }
  CPGISelectedOriginators* MembersItem() const { return members_; }

  struct NameMissing {};

 private:
  CPGGridManager* grid_ = nullptr;
  wxPGProperty* name_ = nullptr;
  wxPGProperty* description_ = nullptr;
  CPGISelectedOriginators* members_ = nullptr;
  std::int64_t id_ = -1;
};

class CGroupDlg : public wxDialog {
 public:
  static constexpr char kHelpKey[] = "ui-group";

  CGroupDlg(wxWindow* parent, bool read_only, const strg::Group& group);
  ~CGroupDlg() override;

  int DoModal();
  // The group as applied; a new one carries the id the storage gave it.
  const strg::Group& Group() const { return group_; }

  // For the window's tests.
  void OnBnApply();
  void OnDiscard();
  CPGridGroup& GridGroup() { return grid_; }
  wxWindow* ApplyButton() const { return apply_; }

 private:
  bool read_only_;
  bool new_;
  strg::Group group_;
  CPGridGroup grid_;
  wxWindow* apply_ = nullptr;
};

// ---- the list ----

struct CGroupRecord {
  strg::Group group;
  std::string cells[3];  // name, member count, description
  void Update(const strg::Group& from);
};

class CGroupsDlg : public CListDialogBase {
 public:
  static constexpr char kHelpKey[] = "ui-groups";
  static constexpr std::size_t kMaxGroups = 500;
  static constexpr int kIdGroupsLoadFailed = 8;  // IDCLOSE

  explicit CGroupsDlg(wxWindow* parent);
  ~CGroupsDlg() override;

  // Loads the groups and runs the list; IDCLOSE (8) when the load failed.
  int DoModal();

  // Reloads; false (and the dialog ends) when the load failed.
  bool UpdateGrid();
  void OnBnNew();
  void OnBnDuplicate();
  void OnBnOpen();
  void OnBnDelete();
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // For the window's tests.
  bool ReadOnly() const { return read_only_; }
  const std::vector<CGroupRecord>& Records() const { return records_; }
  void SelectGroup(std::int64_t id);
  std::int64_t SelectedId() const;
  std::int64_t Counter() const { return counter_; }

 private:
  void OnAddCommand() override { OnBnNew(); }
  void OnOpenCommand() override { OnBnOpen(); }
  void OnDeleteCommand() override { OnBnDelete(); }
  void OnDuplicateCommand() override { OnBnDuplicate(); }
  void UpdateButtons() override;
  std::vector<std::string> Names() const;
  // Runs the editor on `group`; then reloads and selects the editor's group.
  void RunEditor(const strg::Group& group, bool only_on_ok);

  friend class CGroupsListModel;

  IGroups* groups_ = nullptr;
  bool read_only_ = true;
  std::int64_t counter_ = -1;
  bool failed_ = false;
  std::vector<CGroupRecord> records_;  // sorted by name
  wxObjectDataPtr<CGroupsListModel> model_;
};

// Opens the list (command 212).
void RunGroupsCommand(wxWindow* parent);
