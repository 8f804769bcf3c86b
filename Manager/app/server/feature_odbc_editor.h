#pragma once
// The editor of database-writing features ("EO"): CFPGFwdOdbc, a CFPGFwd that adds the category
// CPGCExprtOdbc with the ODBC connection string (and its builder, CPGIConnString), the messages
// per transaction and the SQL command sections, and reads and writes the whole document. A
// password in the connection string is stored as a server secret when the document is built
// for storing, and the string keeps its reference. How the rows map to the stored record is in
// Manager/Settings/feature_exporter_rules.h. UI thread only.

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/feature_editor.h"
#include "features/feature_odbc_cfg.h"

class CPGIConnString;
class CPGIMultipartFormatters;

// Messages per transaction: "OFF" for 0. A typed number is clamped into 0..1000000; a number
// set from code (a loaded document) is shown and kept as it is.
class CPGIPerTransaction : public CPGINumber {
 public:
  CPGIPerTransaction(const wxString& label, const wxString& name, std::int32_t value);

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
};

class CPGCExprtOdbc : public wxPropertyCategory, public CPGItemHooks {
 public:
  CPGCExprtOdbc();

  // Creates the rows; the category must be in a grid.
  void Initialize();
  // The exporter record as shown; with `validate` an empty connection string throws
  // CSetsError, then the command sections' own checks.
  void GetValue(feature::OdbcExporterCfg& exp, bool validate);
  void SetValue(const feature::OdbcExporterCfg& exp);

  CPGIConnString* ConnStringItem() const { return m_connItem; }
  CPGIPerTransaction* PerTransactionItem() const { return m_perTransactionItem; }
  CPGIMultipartFormatters* CommandsItem() const { return m_commandsItem; }

 private:
  CPGIConnString* m_connItem = nullptr;
  CPGIPerTransaction* m_perTransactionItem = nullptr;
  CPGIMultipartFormatters* m_commandsItem = nullptr;
};

class CFPGFwdOdbc : public CFPGFwd {
 public:
  CFPGFwdOdbc();

  void Create(const wxRect& rect, wxWindow* parent) override;
  std::string GetHelpId() const override;
  std::string GetTitle() const override;
  // With `validate`: the common checks, an empty connection string, the command sections, and
  // a warning (the document is still built) when no section has SQL text.
  boost::json::value GetCfg(bool validate) override;
  void Load(const boost::json::value& document) override;

  CPGCExprtOdbc* ExporterCategory() const { return m_exporter; }

 private:
  // A password in clear in the connection string is stored as a server secret and replaced by
  // its "%name%" reference (in the row too), so the feature file never holds it; the user is
  // told the secret's name. Throws CSetsError on the connection-string row when it cannot be
  // stored.
  void KeepPasswordAsSecret(feature::OdbcExporterCfg& exp, const std::string& feature_name,
                            wxWindow* owner);

  CPGCExprtOdbc* m_exporter = nullptr;
};
