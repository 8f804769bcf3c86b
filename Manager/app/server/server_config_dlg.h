#pragma once
// CServerConfigDlg: the server settings dialog. It reads the server's configuration document
// (server.config.json, through IServer: the local file or the management API), shows its five
// pages one at a time beside a page list, writes a new document from all pages on Apply, and
// imports and exports the document as a file. Read-only when the console may not change the
// server's configuration: the pages stay editable (for export), Apply is disabled and closing
// never asks. A lost remote session ends it as cancelled without questions. UI thread only.

#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <wx/dialog.h>

#include "Manager/app/grid/settings_host.h"
#include "Manager/app/server/sets_http_endpoints.h"
#include "Manager/app/server/sets_report_engine.h"
#include "Manager/app/server/sets_server.h"
#include "Manager/app/server/sets_smtp_profiles.h"
#include "Manager/app/server/sets_storage.h"

class IServer;
class wxButton;
class wxListBox;

class CServerConfigDlg : public wxDialog {
 public:
  static constexpr int kImportEntry = 1000;
  static constexpr int kExportEntry = 1001;

  explicit CServerConfigDlg(wxWindow* parent);

  // Loads the configuration and runs the dialog: wxID_OK after Apply, wxID_CANCEL otherwise
  // (also when the configuration cannot be read: the error is shown and the dialog never is).
  int DoModal();

  // The names of the accounts on the e-mail accounts page, as typed, empty ones left out.
  std::vector<std::string> EmailAccountNames() const;
  bool ReadOnly() const { return m_readOnly; }

  // The page list's entry `index` (display order) brought to the front.
  void SelectPage(int index);
  CSets* ShownPage() const { return m_host.ShownPage(); }

  void OnOK();
  void OnCancel();
  void OnImport();
  void OnExport();
  // The Import / Export button's menu.
  void OnImportExportMenu();

  CSetsServer server;
  CSetsStorage storage;
  CSetsReportEngine reports;
  CSetsSmtpProfiles accounts;
  CSetsHttpEndpoints endpoints;

  wxListBox* page_list = nullptr;
  wxButton* apply = nullptr;
  wxButton* cancel = nullptr;
  wxButton* import_export = nullptr;

 private:
  bool LoadConfig();
  // Loads every page from `document`, leaving the loaded document (the one Esc compares with)
  // as it is.
  void LoadPages(const boost::json::value& document);
  void OnHelp();

  IServer* m_server = nullptr;
  bool m_readOnly = true;
  SettingsHost m_host;
};
