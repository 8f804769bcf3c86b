#pragma once
// The editor of HTTP request features ("SH"): CFPGFwdHttp, a CFPGFwd that adds the category
// CPGCExprtHttp with the endpoint (one of the server's named HTTP endpoints), the resource
// path template and the request body sections, and reads and writes the whole document. The
// endpoint names are read once, when the row is added. UI thread only.

#include <functional>
#include <string>

#include <boost/json/value.hpp>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/property_grid.h"
#include "Manager/app/server/feature_editor.h"
#include "Manager/shell/interfaces.h"
#include "features/feature_http_cfg.h"

class CPGIMultipartFormatters;
class CPGIPrinterEditor;

// The endpoint row: a drop-down of the server's endpoint names. Without names it shows
// "No HTTP endpoints" in red and cannot be edited; with names and none chosen,
// "<select endpoint>".
class CPGIHttpEndpoint : public wxEnumProperty, public CPGItemHooks {
 public:
  using NameSource = std::function<console::Result<console::Names>()>;
  explicit CPGIHttpEndpoint(NameSource source);

  // Reads the names again (run once the row is in a grid).
  void LoadEndpoints();
  bool HasEndpoints() const { return !m_names.empty(); }
  // Chooses `name`; a name the server does not have leaves nothing chosen.
  void SetEndpoint(const std::string& name);
  // The chosen name, empty when none.
  std::string Endpoint() const;

  wxString ValueToString(wxVariant& value, int flags = 0) const override;

 private:
  NameSource m_source;
  console::Names m_names;
};

class CPGCExprtHttp : public wxPropertyCategory, public CPGItemHooks {
 public:
  CPGCExprtHttp();

  void Initialize(CPGIHttpEndpoint::NameSource source);
  // With `validate`: no endpoints on the server warns (owner `owner`) and goes on; endpoints
  // but none chosen throws CSetsError on the row; then the body sections' own checks.
  void GetValue(feature::HttpExporterCfg& exp, bool validate, wxWindow* owner);
  void SetValue(const feature::HttpExporterCfg& exp);

  CPGIHttpEndpoint* EndpointItem() const { return m_endpointItem; }
  CPGIPrinterEditor* ResourceItem() const { return m_resourceItem; }
  CPGIMultipartFormatters* BodyItem() const { return m_bodyItem; }

 private:
  std::string m_resource;
  CPGIHttpEndpoint* m_endpointItem = nullptr;
  CPGIPrinterEditor* m_resourceItem = nullptr;
  CPGIMultipartFormatters* m_bodyItem = nullptr;
};

class CFPGFwdHttp : public CFPGFwd {
 public:
  CFPGFwdHttp();

  void Create(const wxRect& rect, wxWindow* parent) override;
  std::string GetHelpId() const override;
  std::string GetTitle() const override;
  boost::json::value GetCfg(bool validate) override;
  void Load(const boost::json::value& document) override;

  CPGCExprtHttp* ExporterCategory() const { return m_exporter; }

  // Where the endpoint names come from; set before Create (tests). Unset: the console's server.
  CPGIHttpEndpoint::NameSource m_endpointNames;

 private:
  CPGCExprtHttp* m_exporter = nullptr;
};
