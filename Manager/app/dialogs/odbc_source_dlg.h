#pragma once
// The picker behind the database editor's connection-string builder when the console manages
// the local server: the ODBC data sources and drivers of this machine in two lists (picking in
// one clears the other) and a box for further attributes. It only chooses; the caller connects
// with the composed string. UI thread only.
//
//   COdbcSourceDlg dlg(parent, feature::ListOdbcCatalog());
//   if (dlg.ShowModal() == wxID_OK) Connect(sets::ComposeOdbcConnectionString(dlg.Pick()));

#include <wx/dialog.h>

#include "Manager/Settings/feature_exporter_rules.h"
#include "features/odbc_catalog.h"

class wxButton;
class wxListBox;
class wxListCtrl;
class wxListEvent;
class wxTextCtrl;

class COdbcSourceDlg : public wxDialog {
 public:
  static constexpr char kHelpKey[] = "ui-odbc-connection-builder";
  static constexpr int kIdSources = 3101;
  static constexpr int kIdDrivers = 3102;
  static constexpr int kIdAttributes = 3103;

  COdbcSourceDlg(wxWindow* parent, feature::OdbcCatalog catalog);

  // What is picked now (a data source or a driver, and the attributes as typed).
  sets::OdbcPick Pick() const;
  // Picks the data source or the driver of that name, clearing the other list; false when the
  // list has no such entry.
  bool PickDataSource(const std::string& name);
  bool PickDriver(const std::string& name);
  void SetAttributes(const std::string& text);

  const feature::OdbcCatalog& Catalog() const { return m_catalog; }
  wxListCtrl& Sources() const { return *m_sources; }
  wxListBox& Drivers() const { return *m_drivers; }
  wxButton& ConnectButton() const { return *m_connect; }

 private:
  void UpdateButtons();

  feature::OdbcCatalog m_catalog;
  wxListCtrl* m_sources = nullptr;
  wxListBox* m_drivers = nullptr;
  wxTextCtrl* m_attributes = nullptr;
  wxButton* m_connect = nullptr;
};
