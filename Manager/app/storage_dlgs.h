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

#include "Manager/app/property_grid.h"
#include "Manager/app/resizable_dialog.h"
#include "Manager/shell/admin_dialogs.h"

class CPGINumber;
class CPropertyGridItemFolder;

// Shows `title` and `text` in the grid's help panel whenever no row is selected (wx empties the
// panel when a selection goes, and wraps the text to the width the grid had).
void ShowGridDescription(CPGGridManager& grid, const wxString& title, const wxString& text);

// Runs its action once at a left press and then every 250 ms until the button is released or
// loses the mouse; a disabled button does nothing.
class CCtrlRepeatableButton : public wxButton {
 public:
  static constexpr int kRepeatMs = 250;

  CCtrlRepeatableButton(wxWindow* parent, wxWindowID id, const wxString& caption,
                        const wxPoint& pos, const wxSize& size, std::function<void()> action);
  ~CCtrlRepeatableButton() override;

  bool Repeating() const { return timer_.IsRunning(); }

 private:
  void OnLeftDown(wxMouseEvent& event);
  void Stop();

  std::function<void()> action_;
  wxTimer timer_;
};

class CPGIKeepPeriod : public wxStringProperty {
 public:
  CPGIKeepPeriod(const wxString& label, const wxString& name);

  const console::KeepPeriod& Period() const { return period_; }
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
  mutable console::KeepPeriod period_;
};

class CStorageLocationDlg : public ResizableDialog {
 public:
  static constexpr char kHelpKey[] = "ui-server-location";

  explicit CStorageLocationDlg(wxWindow* parent);

  // Remote: the permission warning and wxID_CANCEL. Else the folder, wxID_OK once applied.
  int DoModal();
  void OnApply();

  bool ReadOnly() const { return read_only_; }
  CPGGridManager* Grid() const { return grid_; }
  CPropertyGridItemFolder* PathItem() const { return path_; }

 protected:
  wxPropertyGrid* DividerGrid() const override;
  double DefaultDivider() const override { return 0.2; }

 private:
  bool read_only_ = true;
  CPGGridManager* grid_ = nullptr;
  CPropertyGridItemFolder* path_ = nullptr;
  wxButton* apply_ = nullptr;
};

class CStorageParametersDlg : public ResizableDialog {
 public:
  static constexpr char kHelpKey[] = "ui-storage-parameters";

  explicit CStorageParametersDlg(wxWindow* parent);

  // wxID_OK after Apply (written, or nothing to write), else wxID_CANCEL.
  int DoModal();
  void OnApply();

  bool ReadOnly() const { return read_only_; }
  CPGGridManager* Grid() const { return grid_; }
  CPGIKeepPeriod* KeepItem() const { return keep_; }
  CPGINumber* SizeItem() const { return size_; }

 protected:
  wxPropertyGrid* DividerGrid() const override;
  double DefaultDivider() const override { return 0.4; }

 private:
  bool read_only_ = true;
  console::OpenedLimits opened_;
  CPGGridManager* grid_ = nullptr;
  CPGIKeepPeriod* keep_ = nullptr;
  CPGINumber* size_ = nullptr;
  wxButton* apply_ = nullptr;
};
