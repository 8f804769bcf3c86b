#pragma once
// Runs a long operation on the UI thread without freezing the console: the worker does one
// short slice per idle pass of the dialog's modal loop and reports how far it got; the dialog
// redraws its text after every slice. No second thread: the worker runs between events.
//
// States: running (worker called in each idle pass) -> stopping ("Stop" pressed; the next
// pass closes without calling the worker) -> closing (end posted; no more calls) -> ended.
// Escape, the close box and the end of the remote session end the dialog at once, without a
// further worker call.

#include <chrono>
#include <functional>
#include <string>

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/timer.h>

#include "Manager/shell/progress_text.h"

class IFormatter;
class wxGauge;
class wxIdleEvent;
class wxTextCtrl;

class CProgressDlg : public wxDialog {
 public:
  // Does one slice and returns true to be called again, false when finished (successfully or
  // not: the worker keeps its outcome in what it captured). Never called again after false.
  using Worker = std::function<bool(Progress&)>;

  // `parent` is the main window. Needs the console's application object for its formatter.
  CProgressDlg(wxWindow* parent, Worker worker);

  // Runs the dialog until it ends; always 2 (cancelled): the outcome is the worker's.
  int DoModal();

  void EndModal(int code) override;

  wxIcon m_icon;            // null: the default window icon
  std::string m_title;      // window caption
  std::string m_helpTopic;  // help topic, also the key of the stored window size

 private:
  void OnIdle(wxIdleEvent& event);
  // Shows the progress text; between slices (`now` false) not more often than the eye sees.
  void DrawText(bool now);

  bool m_closing = false;
  Worker m_worker;
  Progress m_progress;
  bool m_stopRequested = false;
  const IFormatter* m_formatter = nullptr;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_textShown;
  wxTextCtrl* m_text = nullptr;
  wxGauge* m_bar = nullptr;
  wxTimer m_pulse;
};
