#pragma once
// The dialog in which the user names the remote server to connect to: address, port, protocol,
// trust in a self-signed certificate, account and password, on one property grid. It opens with
// the last confirmed properties (the preference "last-remote-conn"), checks the entries on
// Connect and stores them again (the password only when the user asks to remember it).
//
// The caller builds it on the stack for each attempt:
//   CConnectRemoteDlg dlg(main_frame, manager);
//   if (dlg.DoModal() != 1) return;          // cancelled
//   ConnProps props = dlg.GetProps();        // carries the typed password even when not kept
// UI thread only.

#include <wx/dialog.h>
#include <wx/timer.h>

#include <string>

#include "Manager/RemoteConnection/conn_props.h"

class IManager;
class wxPGProperty;
class wxPropertyGrid;
class wxPropertyGridManager;

class CConnectRemoteDlg : public wxDialog {
 public:
  // The key of the dialog's help topic and of its stored grid split.
  static constexpr char kHelpKey[] = "ui-connect-remote";
  // The preference that keeps the last confirmed properties.
  static constexpr char kPreferenceName[] = "last-remote-conn";

  // `parent`: the main window (may be null). `manager` is used for the preference, the grid
  // split and help, and must outlive the dialog.
  CConnectRemoteDlg(wxWindow* parent, IManager& manager);
  ~CConnectRemoteDlg() override;

  // Loads the stored properties, runs the dialog and returns 1 after a successful Connect, 2
  // after Cancel, Escape, the close box or the end of the remote session.
  int DoModal();

  // The dialog's values from the properties (the remember flag is set when the password is
  // not empty); the grid shows them when it exists.
  void SetProps(const ConnProps& props);
  // The properties from the dialog's values.
  ConnProps GetProps() const;

  // The grid (for tests). Its items are named "server", "port", "secure",
  // "allow_self_signed", "username", "password" and "remember_password".
  wxPropertyGrid* Grid() const { return m_grid; }

 private:
  void CreateGrid();
  void ReadGrid();
  void OnConnect();
  // Selects the item and puts the caret into its edit box with the whole text selected.
  void FocusItem(wxPGProperty* item);
  void OnFocusTimer(wxTimerEvent& event);

  IManager& m_manager;
  std::string m_server;
  std::string m_username;
  std::string m_password;
  int m_secure = 0;
  int m_port = 8005;
  int m_allowSelfSigned = 0;
  int m_rememberPassword = 0;
  wxPropertyGridManager* m_gridManager = nullptr;
  wxPropertyGrid* m_grid = nullptr;
  wxPGProperty* m_itemServer = nullptr;
  wxPGProperty* m_itemPort = nullptr;
  wxPGProperty* m_itemSecure = nullptr;
  wxPGProperty* m_itemAllowSelfSigned = nullptr;
  wxPGProperty* m_itemUsername = nullptr;
  wxPGProperty* m_itemPassword = nullptr;
  wxPGProperty* m_itemRemember = nullptr;
  wxTimer m_focusTimer;
};
