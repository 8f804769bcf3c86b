#pragma once
// CSetsSmtpProfiles: the page of the e-mail accounts the server sends alerts, tests and error
// reports through ("/email_accounts"), one CSmtpProfile per account. The accounts live in
// their rows; each save writes the whole array again. UI thread only.

#include <string>

#include <boost/json/fwd.hpp>

#include "Manager/app/grid/sets_entry_list.h"
#include "email/smtp_profile.h"

class CPGINumber;
class CPGIWithSecrets;

class CSmtpProfile : public CListEntryCategory {
 public:
  CSmtpProfile(const wxString& row_name, const SmtpProfile& account);

  void BuildItems(bool can_test) override;
  std::string NameText() const override;
  // The account as shown; with `validate` the first failing check throws CSetsError. Keys the
  // rows do not show ("timeout", "verify_peer") keep the loaded values.
  SmtpProfile StoreTo(bool validate);

  wxPGProperty* name = nullptr;
  wxPGProperty* server = nullptr;
  CPGINumber* port = nullptr;
  wxPGProperty* connection = nullptr;
  wxPGProperty* username = nullptr;
  CPGIWithSecrets* password = nullptr;
  wxPGProperty* from = nullptr;

 protected:
  void RunTest() override;

 private:
  SmtpProfile m_account;
};

class CSetsSmtpProfiles : public CSetsEntryList {
 public:
  std::string GetHelpId() const override { return "sets-smtp-profiles"; }
  void Create(wxWindow* parent) override;
  void Load(const boost::json::value& document) override;
  void Save(boost::json::value& document, bool validate) override;

  // The verb: a new account "Profile <n>", open, unless there are 20 already.
  void AddAccount();
};
