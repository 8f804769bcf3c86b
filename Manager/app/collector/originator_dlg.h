#pragma once
// The editor of one new originator, one stored one, or the shared properties of several: active
// state, id, name, description, parser and groups in a property grid. The parser list holds the
// storage's parsers and those of the installation; picking an installed one copies it into the
// storage first. Groups are written one by one, each loaded again just before, so memberships
// others changed meanwhile are kept; only the edited originators are added or removed.
//
//   std::vector<strg::Originator> originators;  // empty: a new one, appended on OK
//   COriginatorDlg dlg(parent, originators, read_only);
//   dlg.DoModal();
// UI thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/propgrid/props.h>
#include <wx/timer.h>

#include "storage/group.h"
#include "storage/originator.h"

class CPGGridManager;
class CPropertyGridItemOption;

// "Yes", "No", or "<different states>" while the edited originators differ.
class CPropertyGridItemOptionalActive : public wxEnumProperty {
 public:
  CPropertyGridItemOptionalActive(const wxString& label, const wxString& name,
                                  std::optional<bool> value);
  std::optional<bool> Value() const;
  void OnSetValue() override;

 private:
  void RefreshColour();
};

// The parser picker: the storage's parsers by name, then the installation's.
class CPGIParser : public wxEnumProperty {
 public:
  CPGIParser(const wxString& label, const wxString& name);
  // Fills the list; errors are shown with `owner` as parent.
  void OnAddChildItem(wxWindow* owner);
  // Shows the parser of `id` (0: the default parser); none: "<different parsers>".
  void SetParser(std::optional<std::int64_t> id, wxWindow* owner);
  std::optional<std::int64_t> StoredId() const { return id_; }
  // What the shown text names: a storage parser's id, or an installed parser's name.
  std::optional<std::int64_t> ChosenStorageId() const;
  std::optional<std::string> ChosenInstalledName() const;
  std::string ShownText() const;
  void OnSetValue() override;

 private:
  void Show(const wxString& text, const wxColour& colour);

  std::optional<std::int64_t> id_ = -1;
  std::map<std::int64_t, std::string> names_;
  std::map<std::string, std::int64_t> ids_;
  std::map<std::string, std::string> installed_;  // shown text -> installed name
};

class COriginatorDlg : public wxDialog {
 public:
  static constexpr char kHelpKey[] = "ui-originator";
  enum class Mode { kNew, kOne, kSeveral };

  COriginatorDlg(wxWindow* parent, std::vector<strg::Originator>& originators, bool read_only);
  ~COriginatorDlg() override;

  // wxID_OK only after a complete save.
  int DoModal();
  void OnBnApply();

  // For the window's tests.
  CPGGridManager* Grid() const { return grid_; }
  wxPGProperty* Item(const char* name) const;
  CPGIParser* ParserItem() const { return parser_; }
  CPropertyGridItemOptionalActive* ActiveItem() const { return active_; }
  CPropertyGridItemOption* GroupsItem() const { return groups_item_; }
  Mode GetMode() const { return mode_; }

 private:
  void BuildItems();
  void AddGroupsItem();
  void FocusItem(wxPGProperty* item);
  void Warn(std::uint32_t text, wxPGProperty* item);
  bool SaveGroups();

  struct GroupEntry {
    strg::Group group;
    int initial = 0;
  };

  std::vector<strg::Originator>& originators_;
  bool read_only_ = false;
  Mode mode_ = Mode::kNew;
  std::vector<std::int64_t> edited_;
  std::map<std::u16string, GroupEntry> groups_;
  CPGGridManager* grid_ = nullptr;
  CPropertyGridItemOptionalActive* active_ = nullptr;
  CPGIParser* parser_ = nullptr;
  CPropertyGridItemOption* groups_item_ = nullptr;
  wxTimer timer_;
};
