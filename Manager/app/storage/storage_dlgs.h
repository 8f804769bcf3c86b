#pragma once
// The storage folder and the storage limits of the server:
//   CStorageLocationDlg    - the folder of the local server's storage (refused outside local
//                            mode); network folders are refused, the current folder typed
//                            another way writes nothing;
//   CStorageParametersDlg  - how old stored files may become and how large the storage may
//                            grow; values left as opened write nothing;
//   CPGIKeepPeriod         - the age limit as a count and a unit (hours or days) with " − " and
//                            " + " buttons and the choices "hour(s)" and "day(s)";
//   CCtrlRepeatableButton  - a button that acts at the press and every 250 ms while held.
// The rules live in Manager/shell/admin_dialogs.h. Both dialogs run on the caller's stack:
//   CStorageParametersDlg dlg(parent);
//   dlg.DoModal();
// UI thread only.

#include <cstdint>
#include <functional>

#include <wx/button.h>
#include <wx/propgrid/props.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/shell/admin_dialogs.h"

class CPGINumber;
class CPropertyGridItemFolder;

// Runs its action once at a left press and then every 250 ms until the button is released or
// loses the mouse; a disabled button does nothing. While it repeats, the grid it sits in holds
// the mouse capture (the button has no window of its own to hold it).
class CCtrlRepeatableButton : public wxButton {
 public:
  static constexpr int kRepeatMs = 250;

  CCtrlRepeatableButton(wxWindow* parent, wxWindowID id, const wxString& caption,
                        const wxPoint& pos, const wxSize& size, std::function<void()> action);
  ~CCtrlRepeatableButton() override;

  bool Repeating() const { return m_timer.IsRunning(); }

 private:
  wxWindow* CaptureHolder();
  void OnLeftDown(wxMouseEvent& event);
  void OnHolderLeftUp(wxMouseEvent& event);
  void OnHolderCaptureLost(wxMouseCaptureLostEvent& event);
  void Stop();

  std::function<void()> m_action;
  wxTimer m_timer;
  wxWeakRef<wxWindow> m_holder;  // the window holding the capture while repeating
};

class CPGIKeepPeriod : public wxStringProperty {
 public:
  CPGIKeepPeriod(const wxString& label, const wxString& name);

  const console::KeepPeriod& Period() const { return m_period; }
  void SetPeriod(const console::KeepPeriod& period);
  // The buttons' actions: " + " and " − ".
  void Step(bool plus);

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
  bool IntToValue(wxVariant& variant, int number, int flags = 0) const override;
  void OnSetValue() override;
  const wxPGEditor* DoGetEditorClass() const override;

 private:
  // Changed by the typed text, which wx hands over through a const member.
  mutable console::KeepPeriod m_period;
};

// The layout both storage dialogs share: their grid over the dialog, help, Apply and Cancel;
// Apply is off when the session may not change the values (the title then says so).
class CStorageGridDlg : public ResizableDialog {
 public:
  bool ReadOnly() const { return m_readOnly; }
  CPGGridManager* Grid() const { return m_grid; }
  virtual void OnApply() = 0;

 protected:
  CStorageGridDlg(wxWindow* parent, std::uint32_t title, const char* key, bool read_only);
  wxPropertyGrid* DividerGrid() const override;

  bool m_readOnly = true;
  CPGGridManager* m_grid = nullptr;
  wxButton* m_apply = nullptr;
};

class CStorageLocationDlg : public CStorageGridDlg {
 public:
  static constexpr char kHelpKey[] = "ui-server-location";

  explicit CStorageLocationDlg(wxWindow* parent);

  // Remote: the permission warning and wxID_CANCEL. Else the folder, wxID_OK once applied.
  int DoModal();
  void OnApply() override;

  CPropertyGridItemFolder* PathItem() const { return m_path; }

 protected:
  double DefaultDivider() const override { return 0.2; }

 private:
  CPropertyGridItemFolder* m_path = nullptr;
};

class CStorageParametersDlg : public CStorageGridDlg {
 public:
  static constexpr char kHelpKey[] = "ui-storage-parameters";

  explicit CStorageParametersDlg(wxWindow* parent);

  // wxID_OK after Apply (written, or nothing to write), else wxID_CANCEL.
  int DoModal();
  void OnApply() override;

  CPGIKeepPeriod* KeepItem() const { return m_keep; }
  CPGINumber* SizeItem() const { return m_size; }

 protected:
  double DefaultDivider() const override { return 0.4; }

 private:
  console::OpenedLimits m_opened;
  CPGIKeepPeriod* m_keep = nullptr;
  CPGINumber* m_size = nullptr;
};
