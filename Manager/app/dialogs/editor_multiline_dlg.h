#pragma once
// The editor of a free multi-line text. It may be opened without a key: its size is then kept
// under the multi-line editor's own key.

#include <string>

#include "Manager/app/dialogs/editor_dlg_base.h"

class CEditorMultilineDlg : public CEditorDlgBase {
 public:
  CEditorMultilineDlg(wxWindow* parent, std::string caption);

 private:
  void OpenControls() override;
  void ReadControls() override;
  std::string SizeKey() const override;

  wxTextCtrl* m_box = nullptr;
};
