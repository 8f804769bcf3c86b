#pragma once
// CUpdatesDlg: the product versions the update service offers next to the console's own, in
// groups of one major.minor, newest first, and the change log of the chosen version. The list
// is asked for once, when the dialog opens; a failed check is reported once and the list then
// holds only the own version. "Download Page" opens the download page in the browser.
//   CUpdateRecord  - one row: a version of the document, or the own version;
//   CUpdateVerItem - the sort key of a group or a version row: its packed version, newest
//                    first.
// The rows' rules are in Manager/shell/console_options.h. UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/dataview.h>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/shell/console_options.h"

class wxButton;
class wxStaticText;
class wxTextCtrl;

class CUpdateVerItem {
 public:
  CUpdateVerItem(std::uint32_t key, wxString text) : m_key(key), m_text(std::move(text)) {}
  // Reversed: a newer version sorts before an older one.
  int Compare(const CUpdateVerItem& other) const {
    return m_key == other.m_key ? 0 : m_key > other.m_key ? -1 : 1;
  }
  const wxString& Text() const { return m_text; }

 private:
  std::uint32_t m_key;
  wxString m_text;
};

class CUpdateRecord {
 public:
  explicit CUpdateRecord(const console::UpdateRow& row);

  const console::UpdateRow& Row() const { return m_row; }
  const CUpdateVerItem& Group() const { return m_group; }
  const CUpdateVerItem& Version() const { return m_version; }
  wxString Status() const;

 private:
  console::UpdateRow m_row;
  CUpdateVerItem m_group;
  CUpdateVerItem m_version;
};

class CUpdatesDlg : public ResizableDialog {
 public:
  static constexpr int kIdGrid = 1745;
  static constexpr int kIdDetails = 1746;
  static constexpr int kIdDownload = 1747;
  static constexpr int kIdName = 1748;
  static constexpr char kKey[] = "ui-updates";

  explicit CUpdatesDlg(wxWindow* owner);
  ~CUpdatesDlg() override;

  wxDataViewCtrl* Grid() const { return m_grid; }
  // The rows in the order shown, and the groups' captions ("Brindle 7.1").
  const std::vector<std::unique_ptr<CUpdateRecord>>& Records() const;
  std::vector<wxString> GroupCaptions() const;
  // The record of the focused row (null: none, or a group row).
  const CUpdateRecord* Focused() const;
  // Selects and focuses the group row of `caption`'s group (as a click on it does).
  void FocusGroup(std::size_t group);
  std::string NameText() const;
  std::string DetailsText() const;
  wxButton* DownloadButton() const { return m_download; }

 private:
  class Model;
  void ShowDetails();
  void OnSelectionChanged();
  void FocusItem(const wxDataViewItem& item);

  wxDataViewCtrl* m_grid = nullptr;
  wxObjectDataPtr<Model> m_model;
  wxStaticText* m_name = nullptr;
  wxTextCtrl* m_details = nullptr;
  wxButton* m_download = nullptr;
  bool m_focusing = false;
};
