#pragma once
// CSetsReportEngine: the scheduled report generation page of the server settings
// ("/reports"). The rules behind its rows are in Manager/Settings/archive_reports_pages.h. UI
// thread only.

#include <string>

#include <boost/json/fwd.hpp>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/sets.h"
#include "report/engine_cfg.h"

class CPGIActive;
class CPGIMultilineEditor;
class CPGINumber;

class CSetsReportEngine : public CSets {
 public:
  std::string GetHelpId() const override { return "sets-reports"; }
  void Create(wxWindow* parent) override;
  void Load(const boost::json::value& document) override;
  void Save(boost::json::value& document, bool validate) override;

  CPGIActive* active = nullptr;
  CPGINumber* tasks = nullptr;
  CPGIMultilineEditor* include_folders = nullptr;
  wxPGProperty* output_folder = nullptr;
  CPGINumber* keep_days = nullptr;

 private:
  report::EngineCfg m_config;
};
