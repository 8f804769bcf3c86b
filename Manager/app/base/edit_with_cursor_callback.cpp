#include "Manager/app/base/edit_with_cursor_callback.h"

CEditWithCursorCallback::CEditWithCursorCallback(wxWindow* parent, wxWindowID id,
                                                 const wxString& value, const wxPoint& pos,
                                                 const wxSize& size, long style)
    : wxTextCtrl(parent, id, value, pos, size, style), m_timer(this) {
  Bind(wxEVT_SET_FOCUS, &CEditWithCursorCallback::OnSetFocus, this);
  Bind(wxEVT_KILL_FOCUS, &CEditWithCursorCallback::OnKillFocus, this);
  // The timer tells its owner, this box.
  Bind(wxEVT_TIMER, &CEditWithCursorCallback::OnTimer, this, m_timer.GetId());
}

CEditWithCursorCallback::~CEditWithCursorCallback() {
  // The base class may still hear the focus go while it is destroyed, after the timer is gone.
  Unbind(wxEVT_SET_FOCUS, &CEditWithCursorCallback::OnSetFocus, this);
  Unbind(wxEVT_KILL_FOCUS, &CEditWithCursorCallback::OnKillFocus, this);
  Unbind(wxEVT_TIMER, &CEditWithCursorCallback::OnTimer, this, m_timer.GetId());
  m_timer.Stop();
}

void CEditWithCursorCallback::OnSetFocus(wxFocusEvent& event) {
  event.Skip();
  m_timer.Start(kPeriodMs);
}

void CEditWithCursorCallback::OnKillFocus(wxFocusEvent& event) {
  event.Skip();
  m_timer.Stop();
}

void CEditWithCursorCallback::OnTimer(wxTimerEvent&) { CheckCaret(); }

void CEditWithCursorCallback::CheckCaret() {
  // The position rather than the caret's pixels: a caret that scrolls with the text has not
  // moved, and the index is what the owner wants anyway.
  const long position = GetInsertionPoint();
  if (position == m_lastPosition) return;
  m_lastPosition = position;
  long column = 0;
  long line = 0;
  if (!PositionToXY(position, &column, &line)) line = 0;
  if (m_callback) m_callback(position, line);
}
