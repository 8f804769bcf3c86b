#pragma once
// The collector settings dialog's "Syslog Storage" page: the message buffer's size and warning
// level over "/queue" (rules in Manager/Settings/collector_pages.h), and, for information, the
// storage folder, which the collector configuration does not hold. UI thread only.

#include <wx/propgrid/props.h>

#include "Manager/Settings/collector_pages.h"
#include "Manager/app/grid/sets.h"

class IServer;

// The storage folder, read-only, read from the server once it is in a grid (FillPath).
class CPGIStoragePath : public wxStringProperty {
 public:
  CPGIStoragePath(const wxString& label, const wxString& name);

  // The server's storage folder as the value; on failure the error box, the value unchanged.
  void FillPath(IServer& server);
};

class CSetsWriter : public CSets {
 public:
  explicit CSetsWriter(IServer& server);

  std::string GetHelpId() const override { return "sets-storage-writer"; }
  void Create(wxWindow* parent) override;
  void Load(const boost::json::value& document) override;
  void Save(boost::json::value& document, bool validate) override;

  CPGIStoragePath* PathRow() const { return m_path; }

 private:
  IServer& m_server;
  sets::WriterModel m_model;
  wxPGProperty* m_bufferSize = nullptr;
  wxPGProperty* m_warnLevel = nullptr;
  CPGIStoragePath* m_path = nullptr;
};
