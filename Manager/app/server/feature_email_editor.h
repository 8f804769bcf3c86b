#pragma once
// The editor of e-mail alert features ("SE"): CFPGFwdEmail, a CFPGFwd that adds the category
// CPGCExprtEmail with the e-mail account, the recipients, the list of alerts, consolidation and
// the delay between e-mails, and reads and writes the whole document (common part, "fwd",
// "exp"). Consolidation is on exactly when more than one alert may go into one e-mail, and
// always on with two or more alerts. The rules behind the rows are in
// Manager/shell/feature_email_rules.h. UI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <wx/propgrid/props.h>

#include "Manager/app/grid/property_grid.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/app/server/feature_editor.h"
#include "Manager/app/server/sets_server.h"
#include "features/feature_email_cfg.h"

class CPGIFilterEditor;
class CPGIPrinterEditor;

// One alert: its caption is the name, its value "Send for: " and the filter; the rows under it
// edit name, filter, subject and body; ✖ removes it at once.
class CPGIEmailAlert : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kDeleteButton = 0;

  explicit CPGIEmailAlert(const feature::EmailExporterCfg::Alert& alert);
  // Creates the four rows; the alert must be in a grid.
  void AddChildItems();
  // With `validate` a filter that does not compile throws CSetsError on the filter row.
  feature::EmailExporterCfg::Alert GetAlert(bool validate) const;
  void UpdateCaption();

  wxPGProperty* NameItem() const { return m_nameItem; }
  CPGIFilterEditor* FilterItem() const { return m_filterItem; }
  CPGIPrinterEditor* SubjectItem() const { return m_subjectItem; }
  CPGIPrinterEditor* BodyItem() const { return m_bodyItem; }

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;

 private:
  std::string m_name;
  std::string m_filter;   // bound to the filter row
  std::string m_subject;  // bound to the subject row
  std::string m_body;     // bound to the body row
  wxPGProperty* m_nameItem = nullptr;
  CPGIFilterEditor* m_filterItem = nullptr;
  CPGIPrinterEditor* m_subjectItem = nullptr;
  CPGIPrinterEditor* m_bodyItem = nullptr;
};

// The list of alerts, "Emails (n)", with "Add Email" and the Copy / Paste / Delete All menu.
class CPGIEmailAlerts : public CPGIWithButtons<wxStringProperty> {
 public:
  static constexpr int kAddButton = 1;
  static constexpr int kMenuButton = 101;

  CPGIEmailAlerts();

  std::vector<feature::EmailExporterCfg::Alert> GetAlerts(bool validate) const;
  // Replaces every alert row; the caption follows.
  void SetAlerts(const std::vector<feature::EmailExporterCfg::Alert>& alerts);
  // Appends "Email N" unless the list is full.
  void AddAlert();
  void UpdateCaption();
  // What the menu's result does: an array of alerts replaces the list; an array of anything
  // else leaves it and says so.
  void ApplyMenuResult(const boost::json::value& result);
  // The menu's command once chosen (tests; the menu runs it itself).
  void RunMenuCommand(int command);

  std::size_t AlertCount() const { return GetChildCount(); }
  CPGIEmailAlert* AlertItem(std::size_t index) const;

  std::vector<RowButton> GetRowButtons() const override;
  void OnInplaceButtonDown(int id) override;
  void OnValueChanged(const wxString& text) override;

  // Runs after every caption update.
  std::function<void()> m_hook;
};

// "Consolidation": off (one e-mail per alert) or on, with "Maximum merged emails" and the
// consolidated "Email subject" under it.
class CPGIEmailConsolidation : public wxEnumProperty, public CPGItemHooks {
 public:
  CPGIEmailConsolidation(std::int32_t* alerts_per_email, std::string* subject,
                         std::function<std::size_t()> alert_count);

  // Switches on or off; turning off with two or more alerts is refused with a warning unless
  // m_loading is set.
  void SetBool(bool on);
  bool IsOn() const;
  // Reads the child rows into the bound values.
  void ReadChildren();

  CPGINumber* MaxItem() const { return m_maxItem; }
  wxPGProperty* SubjectItem() const { return m_subjectItem; }

  void OnValueChanged(const wxString& text) override;

  bool m_loading = false;

 private:
  void AddChildren();

  std::int32_t* m_alertsPerEmail;
  std::string* m_subject;
  std::function<std::size_t()> m_alertCount;
  CPGINumber* m_maxItem = nullptr;
  wxPGProperty* m_subjectItem = nullptr;
};

// A number of seconds shown as "no delay", "1 second" or "N seconds".
class CPropertyGridItemSeconds : public CPGINumber {
 public:
  using CPGINumber::CPGINumber;
  wxString ValueToString(wxVariant& value, int flags = 0) const override;
};

class CPGCExprtEmail : public wxPropertyCategory, public CPGItemHooks {
 public:
  explicit CPGCExprtEmail(AccountNamesFn account_names = {});

  // Creates the rows; the category must be in a grid.
  void Initialize();
  // With `validate`: no account at all warns and goes on; accounts but none chosen, an empty
  // "Send to" and a bad alert filter throw CSetsError; no alerts warns and goes on.
  void GetCfg(feature::EmailExporterCfg& exp, bool validate);
  void SetCfg(const feature::EmailExporterCfg& exp);

  CPGIEmailAccount* AccountItem() const { return m_accountItem; }
  wxPGProperty* SendToItem() const { return m_sendToItem; }
  CPGIEmailAlerts* AlertsItem() const { return m_alertsItem; }
  CPGIEmailConsolidation* ConsolidationItem() const { return m_consolidationItem; }
  CPropertyGridItemSeconds* DelayItem() const { return m_delayItem; }

 private:
  AccountNamesFn m_accountNames;
  std::int32_t m_alertsPerEmail = 1;
  std::string m_consolidatedSubject;
  CPGIEmailAccount* m_accountItem = nullptr;
  wxPGProperty* m_sendToItem = nullptr;
  CPGIEmailAlerts* m_alertsItem = nullptr;
  CPGIEmailConsolidation* m_consolidationItem = nullptr;
  CPropertyGridItemSeconds* m_delayItem = nullptr;
};

class CFPGFwdEmail : public CFPGFwd {
 public:
  CFPGFwdEmail();

  void Create(const wxRect& rect, wxWindow* parent) override;
  std::string GetHelpId() const override;
  std::string GetTitle() const override;
  boost::json::value GetCfg(bool validate) override;
  void Load(const boost::json::value& document) override;

  CPGCExprtEmail* ExporterCategory() const { return m_exporter; }

  // Where the account row lists the e-mail accounts; set before Create (tests). Unset: the
  // server's stored accounts.
  AccountNamesFn m_accountNames;

 private:
  CPGCExprtEmail* m_exporter = nullptr;
};
