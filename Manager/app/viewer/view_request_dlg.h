#pragma once
// The request of a viewer tab: its time range, messages per page and filter, and for a new tab
// its name and the view layout it starts from (CViewRequestDlg). The two rows of its own,
// CPGIViewLayout and CPGIMaxRowsNumber, serve the preset editor too.
//
//   CViewRequestDlg dlg(parent, CViewRequestDlg::kNew, start);
//   if (dlg.DoModal() == wxID_OK) OpenTab(dlg.GetTab());
// The dialog stores nothing but its grid's divider; the caller stores the record. UI thread.

#include <cstdint>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/value_items.h"
#include "options/tab.h"

class CPGCFilter;
class CPGCRange;
class CPGGridManager;

// The layout picker: the storage's layout names, then (with installed layouts) the
// installation's as "Installation: " and the name. A record's "#X" is shown as the installed
// "Installation: X" and given back as "#X". A name that is not listed is kept, drawn red with
// " (not found)" after it, and refused by GetLayoutName(true); an empty value takes the first
// listed name.
class CPGIViewLayout : public wxStringProperty {
 public:
  CPGIViewLayout(const wxString& label, const wxString& name, bool with_installed);

  // Reads the lists; a failed listing is shown in the error dialog owned by `owner` and the
  // list keeps what it has. Call it once the row is in its grid.
  void OnAddChildItem(wxWindow* owner);
  // The record's layout name (UTF-8), with the rules above applied.
  void SetLayoutName(const std::string& layout_name);
  // The chosen name as a record keeps it ("#X" for an installed layout). With `validate`, an
  // empty or unknown value throws CSetsError naming this row.
  std::string GetLayoutName(bool validate) const;

  // A preset may name no layout (the new tab keeps the last request's): the empty value is
  // kept, offered first in the list and shown as `text`. Call it before OnAddChildItem.
  void KeepEmptyAs(const std::string& text) { m_emptyText = text; }

  bool IsNotFound() const { return m_notFound; }
  const std::vector<std::string>& KnownNames() const { return m_known; }

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool IntToValue(wxVariant& variant, int number, int flags = 0) const override;
  void OnSetValue() override;
  const wxPGEditor* DoGetEditorClass() const override;

 private:
  bool m_notFound = false;
  std::string m_installedPrefix;  // "Installation: "
  bool m_withInstalled;
  std::string m_emptyText;  // set: an empty value is kept and shown as this
  std::vector<std::string> m_known;
};

// Messages per page: 1 to 200000, with the usual page sizes in its list; any number set, from
// the record, the list or typed, is clamped into that range.
class CPGIMaxRowsNumber : public CPGINumber {
 public:
  static constexpr std::int32_t kMaxRows = 200000;

  CPGIMaxRowsNumber(const wxString& label, const wxString& name);
  // A record's value, clamped (it may exceed the 32-bit range).
  void SetMaxRows(std::uint32_t rows);
};

class CViewRequestDlg : public wxDialog {
 public:
  enum Mode : int { kNew = 0, kEdit = 1 };
  static constexpr char kNewHelpKey[] = "ui-new-view-request";
  static constexpr char kEditHelpKey[] = "ui-edit-view-request";
  static constexpr double kDefaultSplit = 0.35;

  CViewRequestDlg(wxWindow* parent, int mode, const view::Tab& tab);

  // Runs the dialog registered among the open dialogs (a lost session ends it as cancelled):
  // wxID_OK when the request was confirmed (GetTab holds it), else wxID_CANCEL.
  int DoModal();

  // The working copy: as given until "Request" confirms it.
  const view::Tab& GetTab() const { return m_tab; }
  // Takes `tab` as the working copy and shows it.
  void SetTab(const view::Tab& tab);

  // "Request": checks (new mode: a name and a listed layout), copies the rows into the working
  // copy and ends with wxID_OK; an error is shown and the dialog stays open, the copy unchanged.
  void OnRequest();
  // Escape and the close box: in edit mode, asks before dropping changed rows.
  void OnCancelAsk();
  // Edit mode: whether the rows differ from the working copy.
  bool HasChanges();

  const char* HelpKey() const { return m_mode == kNew ? kNewHelpKey : kEditHelpKey; }
  int GetMode() const { return m_mode; }
  CPGGridManager* Grid() const { return m_grid; }
  wxPGProperty* NameItem() const { return m_nameItem; }
  CPGIViewLayout* LayoutItem() const { return m_layoutItem; }
  CPGCRange* RangeItem() const { return m_range; }
  CPGIMaxRowsNumber* MaxRowsItem() const { return m_maxRows; }
  CPGCFilter* FilterItem() const { return m_filter; }

 private:
  void BuildItems();
  void ShowError(const std::string& item, const std::string& message);

  int m_mode;
  view::Tab m_tab;
  CPGGridManager* m_grid = nullptr;
  wxPGProperty* m_nameItem = nullptr;
  CPGIViewLayout* m_layoutItem = nullptr;
  CPGCRange* m_range = nullptr;
  CPGIMaxRowsNumber* m_maxRows = nullptr;
  CPGCFilter* m_filter = nullptr;
};
