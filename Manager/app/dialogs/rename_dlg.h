#pragma once
// Asks for a new name for one item (the viewer renames its tabs with it). "Apply" is enabled
// only while the name is not empty; no other check is made. UI thread only.

#include <string>

#include <wx/dialog.h>

class wxButton;
class wxTextCtrl;

class CRenameDlg : public wxDialog {
 public:
  explicit CRenameDlg(wxWindow* parent);

  // Runs the dialog once: 1 after "Apply" (m_name holds the new name), 2 after "Cancel",
  // Escape, the close box or the end of the remote session.
  int DoModal();

  std::string m_title;  // window caption
  std::string m_name;   // the current name before the run, the new one after "Apply"

 private:
  wxTextCtrl* m_edit = nullptr;
  wxButton* m_apply = nullptr;
};
