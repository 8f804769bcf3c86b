#pragma once
// CParsersDlg: the syslog parsers (command 213). The parsers of the storage index come first;
// they can be edited, deleted and made the default (the parser new originators get, shown
// checked and bold). The read-only parsers of the installation follow; they can be viewed and
// copied into the storage. The stored rows are rebuilt only when the parser list's change
// counter moved, so a Uses count changed by someone else shows after the next change of the
// list. A parser in use or the default one is never deleted. A parser list or use table that
// cannot be read is reported and ends the dialog with wxID_CLOSE (8).
//
//   CParsersDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <wx/dataview.h>
#include <wx/object.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Manager/app/dialogs/grouped_list_dlg.h"
#include "Manager/shell/parser_list_rules.h"

class IParsers;

class CParsersDlg : public CGroupedListDlg<console::ParserRow, console::ParserRowAccess> {
 public:
  static constexpr int kIdSetDefault = 3031;
  static constexpr int kIdLoadFailed = 8;  // IDCLOSE
  // The model's columns. The name comes first: a group heading shows its caption only in the
  // model's first column. On screen the Default column is the leftmost.
  enum Column : unsigned { kColName = 0, kColDefault, kColUses, kColDescription, kColumns };

  explicit CParsersDlg(wxWindow* parent);
  ~CParsersDlg() override;

  // Loads the rows and runs the list: kIdLoadFailed when the stored list could not be read.
  int DoModal();
  // Reloads the in-use table and the stored parsers; rebuilds the stored rows only when the
  // list's counter moved. False (and the dialog ends with kIdLoadFailed) after a failed read.
  bool UpdateGrid();
  // Reads the default parser and marks its row (check and bold); on a failure says so and
  // keeps the marks.
  void UpdateDefaultCheckmark();
  // Makes the stored row's parser the default; then the marks are read again either way.
  void SetDefault(const console::ParserRow& row);
  // A click on a row's Default box: only a stored row that is not the default moves it.
  void OnDefaultBoxClicked(const console::ParserRow* row);

  void OnBnNew();
  void OnBnDuplicate();
  void OnBnOpen();
  void OnBnDelete();
  std::unique_ptr<wxMenu> MakeContextMenu(bool on_row) override;

  // For the window's tests.
  void SelectRow(const console::ParserRow* row);
  // The shown row of a stored parser; null when none.
  const console::ParserRow* StoredRow(std::int64_t id) const;
  std::optional<std::int64_t> DefaultId() const { return default_id_; }
  std::int32_t NextNumber() const { return next_number_; }
  std::int64_t ParserCounter() const { return m_changeCounter; }
  // What a cell shows (text, or for the Default column "0"/"1" and "—").
  std::string CellText(const console::ParserRow& row, unsigned col) const;
  bool IsBold(const console::ParserRow& row) const;
  wxDataViewColumn* DefaultColumn() const { return default_column_; }

 private:
  void OnAddCommand() override { OnBnNew(); }
  void OnOpenCommand() override { OnBnOpen(); }
  void OnDeleteCommand() override { OnBnDelete(); }
  void OnDuplicateCommand() override { OnBnDuplicate(); }
  void UpdateButtons() override;
  void OnHelpCommand() override;
  bool Reload() override { return UpdateGrid(); }
  void LoadInstalledRows();
  // Runs the parser editor; after OK reloads and selects the editor's parser.
  void RunEditor(const strg::Parser& parser, bool read_only);
  bool IsDefault(const console::ParserRow& row) const;

  IParsers* parsers_ = nullptr;
  std::int64_t uses_counter_ = -1;
  std::map<std::int64_t, std::int32_t> uses_;
  std::int32_t next_number_ = 1;
  std::optional<std::int64_t> default_id_;
  wxDataViewColumn* default_column_ = nullptr;
};

// Opens the list (command 213).
void RunParsersCommand(wxWindow* parent);
