#pragma once
// The dialog in which every console area reports a failed operation. The caller builds it on
// the stack, fills in the members and runs DoModal once; the dialog shows the composed text
// read-only (selectable for copying), opens help for the support keyword and keeps its size.

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "Manager/shell/err_message_text.h"

class wxTextCtrl;

class CErrMessageDlg : public wxDialog {
 public:
  // `title` names the failed action; `parent` is the calling window (null: the active one).
  CErrMessageDlg(std::string title, wxWindow* parent);

  // Composes the text into Message, shows it and runs the dialog: 1 after "Close", 2 after
  // Escape, the close box, or the end of the remote session.
  int DoModal();

  // What the help button opens: the support keyword, else the help key.
  std::string HelpTopic() const;

  std::string Title;
  std::string SupportKeyword;  // "BRD_ERR_..." or empty
  std::string Message;
  std::vector<std::string> Recommendations;
  const char* HelpKey = kErrMessageHelpKey;  // also the key of the stored window size

 private:
  wxTextCtrl* m_text = nullptr;
};
