#pragma once
// The editor of one syslog parser: a new one, a stored one, or one shown read-only (an
// installed parser, or a storage the console may not change). The parser grid on the left, a
// sample message above it and, on the right, what the edited parser makes of the sample: the
// live test runs 200 ms after the last edit of the sample or the grid. Import / Export read and
// write ".parser" files (JSON with "version" "7", no "id").
//
//   CParserDlg dlg(this, parser, read_only);
//   if (dlg.DoModal() == wxID_OK) Select(dlg.Parser().id);
// UI thread only.

#include <filesystem>
#include <optional>
#include <string>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "storage/parser.h"

class CPGridParser;
class IManager;
class IParsers;
class wxButton;
class wxTextCtrl;

class CParserDlg : public wxDialog {
 public:
  static constexpr char kHelpKey[] = "ui-parser-window";
  static constexpr int kTestTimerId = 1501;
  static constexpr int kTestDelayMs = 200;
  static constexpr double kDefaultSplit = 0.45;
  // Import refuses a larger file before reading it.
  static constexpr std::uintmax_t kMaxImportBytes = 1048576;

  // Works through the console's parsers.
  CParserDlg(wxWindow* parent, const strg::Parser& parser, bool read_only);
  CParserDlg(wxWindow* parent, const strg::Parser& parser, bool read_only, IParsers& parsers);
  ~CParserDlg() override;

  // wxID_OK after a successful save (Parser() then holds the stored id), else wxID_CANCEL.
  int DoModal();

  // The parser the dialog was opened with; after a save, with its stored id.
  const strg::Parser& Parser() const { return m_parser; }
  bool IsNew() const { return m_new; }
  bool IsReadOnly() const { return m_readOnly; }

  // "✔ Create" / "✔ Apply": checks the grid, saves, ends with wxID_OK; stays open otherwise.
  void OnApply();
  // Escape and the close box: ends unless there are changes the user does not want dropped.
  void OnCancelAsk();
  // Runs the live test now.
  void RunTest();
  // Export / import through the file dialogs (the Import / Export menu's two commands).
  void OnExport();
  void OnImport();
  // Reads a ".parser" file into the dialog; false (and the warning box) when it is refused.
  bool ImportFile(const std::filesystem::path& file);

  // The parser as shown now, with the id and stamp of the one the dialog was opened with.
  strg::Parser ShownParser() const;

  CPGridParser& Grid() const { return *m_grid; }
  wxTextCtrl& SampleBox() const { return *m_sample; }
  wxTextCtrl& ResultBox() const { return *m_result; }
  wxButton& ApplyButton() const { return *m_apply; }
  bool IsTestPending() const { return m_testTimer.IsRunning(); }

 private:
  void Build();
  void RestartTest();
  void ShowImportExportMenu();
  void FocusItem(const std::string& name);
  std::string SampleText() const;

  strg::Parser m_parser;
  bool m_readOnly;
  bool m_new;
  IParsers* m_parsers;
  IManager* m_manager;
  CPGridParser* m_grid = nullptr;
  wxTextCtrl* m_sample = nullptr;
  wxTextCtrl* m_result = nullptr;
  wxButton* m_apply = nullptr;
  wxButton* m_importExport = nullptr;
  wxTimer m_testTimer;
  bool m_destroying = false;
};
