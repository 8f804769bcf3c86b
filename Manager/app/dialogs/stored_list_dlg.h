#pragma once
// The steps the console's lists of stored items share on top of the list frame
// (list_dialog_base.h): a list that is read-only without the right to change its items (its
// title then says so and the open button reads View), text columns that never sort, a double
// click beside the rows that creates, the same buttons and context menu over a row that may or
// may not be deleted, and the reload that runs only when the storage's change counter moved. A
// stored list that cannot be read is reported and ends the dialog with the list's failure code.
//
//   CThingsDlg::CThingsDlg(wxWindow* parent)
//       : CStoredListDlg(parent, {...frame...}, kLoadFailed) {
//     SetAccess(things == nullptr || !things->CanEdit(), Text(10702));
//     List()->AssociateModel(...);
//     FinishList({{Text(31018), 0, 180, wxALIGN_LEFT}, ...}, 0);
//   }
//   bool CThingsDlg::Reload() {
//     if (m_failed) return false;
//     switch (TakeCounter(things->Load(m_changeCounter, loaded), "Unable to Load", "KEYWORD")) {...}
//   }
// UI thread only.

#include <wx/defs.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Manager/app/dialogs/list_dialog_base.h"
#include "Manager/shell/interfaces.h"

class wxMenu;

// One line of a list's cell: line ends shown as blanks.
wxString OneLineCell(const std::string& text);

class CStoredListDlg : public CListDialogBase {
 public:
  ~CStoredListDlg() override;

  bool ReadOnly() const { return m_readOnly; }
  std::int64_t ChangeCounter() const { return m_changeCounter; }

 protected:
  struct Column {
    wxString caption;
    unsigned model_column;
    int width;  // in device-independent pixels
    wxAlignment align;
  };
  enum class Counted { kFailed, kUnchanged, kMoved };

  // `failed_code` ends the dialog when its stored list cannot be read.
  CStoredListDlg(wxWindow* parent, const Frame& frame, int failed_code);

  // Read-only without the right to change the items: `title` then says so.
  void SetAccess(bool read_only, const wxString& title);
  // Appends the text columns, makes none of the list's columns sortable, puts the expander in
  // the list's column `expander` (none for -1), lets a double click beside the rows create,
  // labels the open button Open or View and lays out the frame.
  void FinishList(const std::vector<Column>& columns, int expander);

  // Takes the counter a load gave: kFailed after a failed load (reported, the dialog ending),
  // kUnchanged when the counter did not move, else kMoved with the new counter kept.
  Counted TakeCounter(const console::Result<console::Counter>& counter, const std::string& title,
                      const char* keyword);
  // Reports a failed read and ends the dialog with the failure code.
  void FailLoad(const std::string& title, const std::string& message, const char* keyword);
  // The error box, over the list once it shows, else over its parent.
  void ShowFailure(const std::string& title, const std::string& message, const char* keyword);
  // Enables the buttons, then runs the loaded list: the failure code after a failed reload.
  int RunLoaded();
  int FailedCode() const { return m_failedCode; }

  // Create New refuses (with the message box) once the list is full: false unless `room`.
  bool RoomForMore(bool room);

  // The buttons and the context menu for a selection (`has_row`) that may be deleted.
  void EnableButtons(bool has_row, bool may_delete);
  std::unique_ptr<wxMenu> RowMenu(bool has_row, bool may_delete) const;

  bool m_readOnly = true;
  bool m_failed = false;
  std::int64_t m_changeCounter = -1;

 private:
  int m_failedCode;
};
