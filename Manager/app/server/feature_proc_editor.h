#pragma once
// The editor of program-running features ("EC"): CFPGFwdProc, a CFPGFwd that adds the category
// CPGCExprtProc with the program, its work folder, the account and password it runs under, the
// exit code that counts as success and the command-line parameter sections, and reads and
// writes the whole document. Browse buttons only in local mode: remotely the paths are the
// server machine's. UI thread only.

#include <string>

#include <boost/json/value.hpp>
#include <wx/propgrid/props.h>
#include <wx/window.h>

#include "Manager/app/grid/property_grid.h"
#include "Manager/app/server/feature_editor.h"
#include "features/feature_proc_exporter_cfg.h"

class CPGIMultipartFormatters;
class CPGIWithSecrets;

class CPGCExprtProc : public wxPropertyCategory, public CPGItemHooks {
 public:
  CPGCExprtProc();

  void Initialize();
  // With `validate`: an empty file, then a success exit code the exporter would not take,
  // then the parameter sections' own checks throw CSetsError.
  void GetValue(feature::ProcExporterCfg& exp, bool validate) const;
  void SetValue(const feature::ProcExporterCfg& exp);

  wxPGProperty* FileItem() const { return m_fileItem; }
  wxPGProperty* WorkDirItem() const { return m_workDirItem; }
  wxPGProperty* UsernameItem() const { return m_usernameItem; }
  CPGIWithSecrets* PasswordItem() const { return m_passwordItem; }
  wxPGProperty* SuccessExitItem() const { return m_successExitItem; }
  CPGIMultipartFormatters* ParametersItem() const { return m_parametersItem; }

 private:
  wxPGProperty* m_fileItem = nullptr;
  wxPGProperty* m_workDirItem = nullptr;
  wxPGProperty* m_usernameItem = nullptr;
  CPGIWithSecrets* m_passwordItem = nullptr;
  wxPGProperty* m_successExitItem = nullptr;
  CPGIMultipartFormatters* m_parametersItem = nullptr;
};

class CFPGFwdProc : public CFPGFwd {
 public:
  CFPGFwdProc();

  void Create(const wxRect& rect, wxWindow* parent) override;
  std::string GetHelpId() const override;
  std::string GetTitle() const override;
  boost::json::value GetCfg(bool validate) override;
  void Load(const boost::json::value& document) override;

  CPGCExprtProc* ExporterCategory() const { return m_exporter; }

 private:
  // A run-as password typed in clear is stored as a server secret and replaced by its "%name%"
  // reference (in the row too), so the feature file never holds it; the user is told the
  // secret's name. Throws CSetsError on the password row when it cannot be stored.
  void KeepPasswordAsSecret(feature::ProcExporterCfg& exp, const std::string& feature_name,
                            wxWindow* owner);

  CPGCExprtProc* m_exporter = nullptr;
};
