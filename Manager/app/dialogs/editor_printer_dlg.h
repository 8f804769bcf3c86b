#pragma once
// The editor of a text with field placeholders (a message format), one line or several; a menu
// of the caller's placeholders inserts one at the caret.

#include <string>
#include <vector>

#include "Manager/app/dialogs/editor_dlg_base.h"

class wxButton;

class CEditorPrinterDlg : public CEditorDlgBase {
 public:
  CEditorPrinterDlg(wxWindow* parent, std::string caption);

  // Puts `item` as it stands in place of the selection of the shown text box.
  void InsertItem(const std::string& item);

  bool m_multiLine = false;                // the text may hold line breaks
  std::vector<std::string> m_insertItems;  // the insert menu in order; "" is a separator

 private:
  void OpenControls() override;
  void ReadControls() override;
  wxTextCtrl* Box() const { return m_multiLine ? m_multiLineBox : m_oneLineBox; }

  wxTextCtrl* m_multiLineBox = nullptr;
  wxTextCtrl* m_oneLineBox = nullptr;
  wxButton* m_insert = nullptr;
};
