#pragma once
// The editor of an extractor: a regular expression whose named groups become message fields,
// tried on an optional sample message 200 ms after the user stops typing in either box. The
// fields come from IParsers::ExtractFields (in remote mode one request per pause in typing).

#include <string>

#include <wx/timer.h>

#include "Manager/app/dialogs/editor_dlg_base.h"
#include "Manager/shell/expression_editors.h"

class CEditorExtractorDlg : public CEditorDlgBase {
 public:
  // The pause after the last change before the check runs.
  static constexpr int kCheckDelayMs = 200;

  CEditorExtractorDlg(wxWindow* parent, std::string caption, std::string key);

  // Runs the check now and shows its text.
  void RunCheck();

  std::string m_sampleText;  // the message to try; the user's last sample after "Apply"
  // Lists the fields; the console's IParsers::ExtractFields unless replaced.
  console::FieldExtractor m_extract;

 private:
  void OpenControls() override;
  void ReadControls() override;

  wxTextCtrl* m_expression = nullptr;
  wxTextCtrl* m_sample = nullptr;
  wxTextCtrl* m_result = nullptr;
  wxTimer m_checkTimer;
};
