#pragma once
// A text box that tells its owner where the caret went: while the box has the focus it looks
// every 100 ms and, when the caret stands somewhere new, calls the callback once with the
// caret's character index and line (both from 0). Typing or editing that leaves the caret
// where it was calls nothing. The index is the full position, not cut to 16 bits. UI thread
// only; the owner sets the callback before the box can take the focus.

#include <functional>

#include <wx/textctrl.h>
#include <wx/timer.h>

class CEditWithCursorCallback : public wxTextCtrl {
 public:
  static constexpr int kPeriodMs = 100;
  using Callback = std::function<void(long character, long line)>;

  CEditWithCursorCallback(wxWindow* parent, wxWindowID id, const wxString& value = wxString(),
                          const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxDefaultSize, long style = 0);
  ~CEditWithCursorCallback() override;

  void SetCallback(Callback callback) { m_callback = std::move(callback); }
  bool IsWatching() const { return m_timer.IsRunning(); }
  // One look at the caret, as the timer takes it.
  void CheckCaret();

 private:
  void OnSetFocus(wxFocusEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnTimer(wxTimerEvent& event);

  Callback m_callback;
  wxTimer m_timer;
  long m_lastPosition = -1;
};
