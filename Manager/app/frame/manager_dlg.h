#pragma once
// CManagerDlg: the console's options, with the product's name and version above them. It edits
// the console's own settings (manager.json): the start-up connection, the update check, the
// version warning and the four date and time formats. OK writes them into a fresh copy of the
// settings, so keys the dialog does not know are kept; a failed write keeps the dialog open
// with the user's values (the shell has shown why). The settings take effect at the next start
// or connection. UI thread only.

#include <wx/propgrid/props.h>

#include "Manager/app/base/resizable_dialog.h"
#include "Manager/shell/console_options.h"

class CPGGridManager;
class CPGIYesNo;
class CFormatField;
class wxStaticText;

class CManagerDlg : public ResizableDialog {
 public:
  static constexpr int kIdAbout = 1101;
  static constexpr int kIdGrid = 3079;
  static constexpr char kKey[] = "ui-manager";

  explicit CManagerDlg(wxWindow* owner);

  // OK: true when the settings were written (the dialog then ends).
  bool OnOk();

  // The values the rows hold now.
  console::ManagerOptions Shown() const;

  CPGGridManager* GridManager() const { return m_manager_grid; }
  wxPropertyGrid* Grid() const;
  wxStaticText* AboutBox() const { return m_about; }
  wxPGProperty* Row(const char* name) const;

 protected:
  wxPropertyGrid* DividerGrid() const override { return Grid(); }
  double DefaultDivider() const override { return 0.5; }

 private:
  void ShowDescription();

  wxStaticText* m_about = nullptr;
  CPGGridManager* m_manager_grid = nullptr;
};
