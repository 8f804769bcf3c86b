#pragma once
// The "Product Support" window: links to the online user guide and the support channels, and
// the saving of the support-data archive (IManager::GetSupportData) that the user attaches to
// a support request. UI thread only.

#include <string>

#include <wx/dialog.h>

class IManager;

class CSupportDlg : public wxDialog {
 public:
  // `parent` is the main window.
  explicit CSupportDlg(wxWindow* parent);

  // Runs the dialog once; 1 after "Close", 2 after Escape, the close box or the end of the
  // remote session.
  int DoModal();

  // "Save Support Data to File...": asks for the file (confirming the replacement of an
  // existing one, else asking again), then saves and reports the outcome in a box.
  void SaveSupportData();

  std::string m_installation;  // the middle of the proposed file name; may be empty

 private:
  IManager* m_manager = nullptr;
};
