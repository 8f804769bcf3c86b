#pragma once
// The pages that edit a list of named entries (the e-mail accounts, the HTTP endpoints): one
// top-level row per entry, standing for a category, whose caption follows the entry's name and
// whose row holds a test button (when the server lets the console test) and "Delete"; a verb
// under the grid adds entries, up to sets::kMaxListEntries. An entry's rows are named
// "<entry>.<key>", so a CSetsError names them. UI thread only.

#include <functional>
#include <string>
#include <vector>

#include <wx/propgrid/props.h>

#include "Manager/Settings/account_list_pages.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/sets.h"

class CListEntryCategory : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kDeleteButton = 1;
  static constexpr int kTestButton = 2;

  // `caption_prefix`: "Email Account"; `test_caption`: the test button's text.
  CListEntryCategory(const wxString& row_name, std::string caption_prefix,
                     std::string test_caption);

  // Adds the rows under the entry, which must be in its grid already; `can_test` gives the row
  // its test button.
  virtual void BuildItems(bool can_test) = 0;
  // The name as typed (UTF-8).
  virtual std::string NameText() const = 0;
  // The caption: "<prefix>: <name>".
  void UpdateCaption();

  // The row of this entry named `key` ("name", "server", ...), or null.
  wxPGProperty* Row(const std::string& key) const;
  // The error of a failed check, naming the row.
  CSetsError ErrorFor(const sets::ListPageError& error) const;

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  // The "Name" row tells of every edit; the text is not used.
  void OnValueChanged(const wxString& text) override;
  wxString ValueToString(wxVariant& value, int flags = 0) const override;

 protected:
  // The test button: check the rows and open the test with the values on screen.
  virtual void RunTest() = 0;
  // A check failed on the test button: the row made visible and selected, a box with the
  // entry's caption, then the focus in the row's edit box with its text selected.
  void ReportError(const CSetsError& error);
  void SetCanTest(bool can_test) { m_canTest = can_test; }

  // Whether the console has the test's dialog; the button shows disabled without it.
  std::function<bool(const DialogOpeners&)> m_testOpener;

 private:
  std::string m_prefix;
  std::string m_testCaption;
  bool m_canTest = false;
};

class CSetsEntryList : public CSets {
 public:
  // The entries, in grid order.
  std::vector<CListEntryCategory*> Entries() const;
  // Their names as typed, empty ones left out (UTF-8).
  std::vector<std::string> EntryNames() const;
  bool CanTest() const { return m_canTest; }

 protected:
  void RemoveEntries();
  // Appends `entry` as a top-level row and builds its rows.
  void AppendEntry(CListEntryCategory* entry);
  // One entry is shown open, several closed.
  void ExpandIfSingle();
  // A row name not used before on this page.
  wxString NewRowName(const char* stem);
  // The names as typed, empty ones included, for the numbering of a new entry.
  std::vector<std::string> AllNames() const;

  bool m_canTest = false;

 private:
  int m_nextRow = 1;
};

// The text a row holds (UTF-8); empty while it has no value.
std::string ListRowText(const wxPGProperty* row);
