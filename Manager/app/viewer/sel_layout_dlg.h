#pragma once
// The two pickers of the view layout editor. Each only chooses a name; loading and saving are
// the caller's.
//   CSelLayoutToLoadDlg - one of the stored layouts, then the installed ones ("Installation: "
//                         and the name); tells which of the two kinds was chosen;
//   CSelLayoutToSaveDlg - a stored layout's name, or a new one typed; tells whether it is new.
// Built on the stack and run once:
//   CSelLayoutToLoadDlg dlg(this);
//   dlg.m_layoutName = current;
//   if (dlg.DoModal() == wxID_OK && !dlg.m_layoutName.empty())
//     Load(dlg.m_layoutName, dlg.m_stored);
// A failed listing is shown in the error dialog and leaves that part of the list empty. A lost
// session ends either picker as cancelled. UI thread only.

#include <cstddef>
#include <string>
#include <vector>

#include <wx/dialog.h>

class wxChoice;
class wxComboBox;

class CSelLayoutToLoadDlg : public wxDialog {
 public:
  explicit CSelLayoutToLoadDlg(wxWindow* parent);

  // Fills the list, then runs the dialog: wxID_OK after "Select" (the members below hold the
  // choice), wxID_CANCEL otherwise.
  int DoModal();
  // "Select": the chosen entry into the members, then the dialog ends with wxID_OK. The
  // placeholder of an empty list gives an empty name.
  void OnOK();

  wxChoice* Combo() const { return m_combo; }

  std::string m_layoutName;  // before the run the name to preselect, after "Select" the choice
  bool m_stored = false;     // after "Select": true for a stored layout, false for an installed

 private:
  void Fill();

  wxChoice* m_combo = nullptr;
  std::size_t m_storedCount = 0;
  std::vector<std::string> m_installed;  // bare names, in the order listed
};

class CSelLayoutToSaveDlg : public wxDialog {
 public:
  explicit CSelLayoutToSaveDlg(wxWindow* parent);

  // Fills the list and the text, then runs the dialog: wxID_OK after "Select", else
  // wxID_CANCEL.
  int DoModal();
  // "Select": the text, untrimmed and possibly empty, becomes the name; it is new when no
  // listed name equals it, letter case ignored.
  void OnOK();

  wxComboBox* Combo() const { return m_combo; }

  std::string m_layoutName;  // before the run the initial text, after "Select" the chosen text
  bool m_new = false;        // after "Select": no stored layout has that name

 private:
  void Fill();

  wxComboBox* m_combo = nullptr;
};
