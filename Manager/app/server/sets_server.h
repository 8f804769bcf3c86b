#pragma once
// CSetsServer: the first page of the server settings, the web server that carries the
// management API and remote console connections ("/ui") and the e-mailing of diagnostic errors
// ("/server"). Turning the connection to Secure without a certificate makes and stores the
// self-signed certificate "remote_access" at once, before Apply. The rules behind the rows are
// in Manager/Settings/server_page.h.
//
// CPGIEmailAccount: the chooser of a stored e-mail account, here and in the e-mail exporter's
// editor. UI thread only.

#include <functional>
#include <string>
#include <vector>

#include <boost/json/fwd.hpp>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/sets.h"
#include "Manager/shell/remote_access_cert.h"
#include "server/server_cfg.h"
#include "web_ui/server_config.h"

class CPGIActive;
class CPGINumber;
class CPGIWithCertificates;
class CPGIWithSecrets;

// The names (UTF-8) of the e-mail accounts being edited beside the page.
using AccountNamesFn = std::function<std::vector<std::string>()>;

// The entries are the account names, valued 0, 1, 2, ... in order; the value -1 chooses none.
class CPGIEmailAccount : public wxEnumProperty, public CPGItemHooks {
 public:
  CPGIEmailAccount(const wxString& label, const wxString& name, AccountNamesFn names = {});

  // Lists the accounts again: from the names function when there is one, else the server's
  // stored accounts. Without any (or when the listing fails) the row has no list and its text
  // turns red. The chosen text is not changed by the new list.
  void RefreshAccounts();
  // Chooses the first entry equal to `text` ignoring case; none when there is no such entry.
  void SelectText(const std::string& text);
  // The chosen entry's text; empty when none is chosen.
  std::string ValueText() const;
  std::size_t EntryCount() const { return m_choices.GetCount(); }

  wxString ValueToString(wxVariant& value, int flags = 0) const override;
  bool StringToValue(wxVariant& variant, const wxString& text, int flags = 0) const override;
  const wxPGEditor* DoGetEditorClass() const override;

 private:
  AccountNamesFn m_names;
};

class CSetsServer : public CSets {
 public:
  static constexpr int kVerbUsers = 0;
  static constexpr int kVerbEmailAccounts = 1;
  // The e-mail accounts page's index in the server settings dialog.
  static constexpr int kEmailAccountsPage = 3;

  explicit CSetsServer(AccountNamesFn account_names = {});

  std::string GetHelpId() const override { return "sets-server"; }
  void Create(wxWindow* parent) override;
  void Load(const boost::json::value& document) override;
  // The names of the accounts may have changed on the e-mail accounts page.
  void OnActivate() override;
  void Save(boost::json::value& document, bool validate) override;

  // Verb 0 opens the remote-access users; verb 1 asks the dialog for the e-mail accounts page
  // (EVT_SETS_SELECT_PAGE).
  void OnVerb(int index);
  // The "Connection" row was changed by the user: Secure without a certificate makes one.
  void OnConnectionChanged();
  // Where the certificate's key and certificate come from; for tests that make it fail.
  void SetCertificateGenerator(console::CertificateGenerator generate) {
    m_generate = std::move(generate);
  }

  CPGIActive* remote_access = nullptr;
  CPGINumber* port = nullptr;
  CPGIActive* connection = nullptr;
  CPGIWithCertificates* certificate = nullptr;
  CPGIWithSecrets* key_password = nullptr;
  wxPGProperty* local_ip = nullptr;
  CPGIActive* send_errors = nullptr;
  wxPGProperty* recipients = nullptr;
  CPGIEmailAccount* account = nullptr;

  const std::string& CertificateName() const { return m_certificateName; }

 private:
  AccountNamesFn m_accountNames;
  ui::ServerConfig m_ui;
  core::ServerCfg m_server;
  std::string m_certificateName;
  console::CertificateGenerator m_generate;
};
