#pragma once
// The editor of syslog forwarding features ("FS"): CFPGFwdSyslog, a CFPGFwd that adds the
// category CPGCExprtSyslog with the target, transport, TLS and message-format rows and reads
// and writes the whole document (common part, "fwd", "exp"). Which rows show and how the rows
// map to the stored record is in Manager/Settings/feature_editor_rules.h. UI thread only.

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/feature_editor.h"
#include "features/feature_syslog_cfg.h"

class CPGIMultipartFormatters;
class CPGIActive;

// The category of the forwarder's own rows. Constructed empty, appended to the grid, then
// Initialize once; SetValue shows a record, GetValue reads it back.
class CPGCExprtSyslog : public wxPropertyCategory, public CPGItemHooks {
 public:
  CPGCExprtSyslog();

  // Creates the rows; the category must be in a grid.
  void Initialize();
  // The record as shown, from the defaults of a document without "exp"; with `validate` an
  // empty target server throws CSetsError (first), then the format templates' own checks.
  void GetValue(feature::SyslogExporterCfg& exp, bool validate) const;
  void SetValue(const feature::SyslogExporterCfg& exp);
  // Shows the stream, TLS, CA and format template rows that apply; hidden rows keep their
  // values and are still saved.
  void UpdateVisibility();

  void OnValueChanged(const wxString& text) override;

  wxPGProperty* ServerItem() const { return m_serverItem; }
  CPGINumber* PortItem() const { return m_portItem; }
  wxPGProperty* LocalIpItem() const { return m_localIpItem; }
  wxPGProperty* ProtocolItem() const { return m_protocolItem; }
  wxPGProperty* StreamItem() const { return m_streamItem; }
  wxPGProperty* TlsCategory() const { return m_tlsCategory; }
  wxPGProperty* TlsVersionItem() const { return m_tlsVersionItem; }
  CPGIActive* VerifyItem() const { return m_verifyItem; }
  CPGIWithCertificates* CaItem() const { return m_caItem; }
  CPGINumber* TimeoutItem() const { return m_timeoutItem; }
  CPGIWithCertificates* CertificateItem() const { return m_certificateItem; }
  CPGIWithSecrets* KeyPasswordItem() const { return m_keyPasswordItem; }
  wxPGProperty* FormatTypeItem() const { return m_formatTypeItem; }
  CPGIMultipartFormatters* FormattersItem() const { return m_formattersItem; }

 private:
  std::int32_t IntOf(const wxPGProperty* row, std::int32_t fallback) const;

  // Certificate names follow the choosers' user choices; the other values live in their rows.
  std::string m_caName;
  std::string m_certificateName;

  wxPGProperty* m_serverItem = nullptr;
  CPGINumber* m_portItem = nullptr;
  wxPGProperty* m_localIpItem = nullptr;
  wxPGProperty* m_protocolItem = nullptr;
  wxPGProperty* m_streamItem = nullptr;
  wxPGProperty* m_tlsCategory = nullptr;
  wxPGProperty* m_tlsVersionItem = nullptr;
  CPGIActive* m_verifyItem = nullptr;
  CPGIWithCertificates* m_caItem = nullptr;
  CPGINumber* m_timeoutItem = nullptr;
  CPGIWithCertificates* m_certificateItem = nullptr;
  CPGIWithSecrets* m_keyPasswordItem = nullptr;
  wxPGProperty* m_formatTypeItem = nullptr;
  CPGIMultipartFormatters* m_formattersItem = nullptr;
};

class CFPGFwdSyslog : public CFPGFwd {
 public:
  CFPGFwdSyslog();

  void Create(const wxRect& rect, wxWindow* parent) override;
  std::string GetHelpId() const override;
  std::string GetTitle() const override;
  boost::json::value GetCfg(bool validate) override;
  void Load(const boost::json::value& document) override;

  CPGCExprtSyslog* ExporterCategory() const { return m_exporter; }

 private:
  CPGCExprtSyslog* m_exporter = nullptr;
};
