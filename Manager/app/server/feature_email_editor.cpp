/*
 * Edits a feature that forwards messages by e-mail. Load decides what to do with a document, fills
 * the common rows and hands the rest to the exporter category; GetCfg gathers both parts into one
 * document again. A change in an alert goes up to the alert list, whose hook switches
 * consolidation on at two or more alerts, while the consolidation row asks the list for its count.
 * The consolidated values live in the category and are bound by pointer, so they outlast the child
 * rows that show them. Button presses that add, delete or replace alerts take effect only after
 * the event is over.
 */
#include "Manager/app/server/feature_email_editor.h"

#include <utility>

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/toplevel.h>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/expression_editors.h"
#include "Manager/shell/feature_email_rules.h"
#include "Manager/shell/interfaces.h"

namespace json = boost::json;

namespace {

constexpr char kEmailMenuCaption[] = " \xE2\x96\xBC ";  // ▼
constexpr char kEmailRemoveCaption[] = "\xE2\x9C\x96";  // ✖

wxString EmailRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// Alert rows need names unique among their siblings, also across pastes.
wxString NextAlertRowName() {
  // The counter is shared by all lists in the process and is not reset: the first row is "alert1",
  // and a deleted row's name is not given out again. The delayed delete below depends on this.
  static unsigned long next = 0;
  return wxString::Format("alert%lu", ++next);
}

void ShowEmailWarning(const wxPGProperty& row, std::uint32_t text_id, long icon) {
  // A row outside a grid has no window to show a box over, so the warning is dropped.
  if (row.GetGrid() == nullptr) return;
  wxMessageDialog box(RowOwnerWindow(row), ToWxLines(LoadResString(text_id)),
                      EmailRes(15087), wxOK | icon);
  box.ShowModal();
}

}  // namespace

// ---- CPGIEmailAlert ----

CPGIEmailAlert::CPGIEmailAlert(const feature::EmailExporterCfg::Alert& alert)
    : CPGIWithButtons<wxStringProperty>(wxEmptyString, NextAlertRowName()),
      m_name(alert.name),
      m_filter(alert.filter),
      m_subject(alert.subject),
      m_body(alert.body) {
  // The value sums up the rows below: nothing to type in.
  SetFlag(wxPG_PROP_READONLY);
}

// The row must already be in a grid, or nothing is added; a second call does nothing because
// m_nameItem is set. The filter, subject and body rows are bound to this object's fields, while
// the name row holds its own text and has to be read back.
void CPGIEmailAlert::AddChildItems() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || m_nameItem != nullptr) return;
  m_nameItem = new CPropertyGridItemWithNotif(EmailRes(15062), "name", ToWx(m_name));
  m_nameItem->SetHelpString(EmailRes(15063));
  grid->AppendIn(this, m_nameItem);
  m_filterItem = new CPGIFilterEditor(LoadResString(15064), &m_filter);
  m_filterItem->SetName("filter");
  m_filterItem->m_emptyText = LoadResString(31013);
  m_filterItem->m_helpId = "ui-feature-email-filter";
  m_filterItem->m_notifyParent = true;
  m_filterItem->m_validColour = console::kColourBlue;
  m_filterItem->SetHelpString(EmailRes(15065));
  grid->AppendIn(this, m_filterItem);
  m_filterItem->UpdateColor();
  m_subjectItem = new CPGIPrinterEditor(LoadResString(15070), &m_subject);
  m_subjectItem->SetName("subject");
  m_subjectItem->m_helpId = "ui-feature-email-subject";
  m_subjectItem->m_notifyParent = true;
  m_subjectItem->SetHelpString(EmailRes(15071));
  grid->AppendIn(this, m_subjectItem);
  m_bodyItem = new CPGIPrinterEditor(LoadResString(15066), &m_body);
  m_bodyItem->SetName("body");
  m_bodyItem->m_helpId = "ui-feature-email-body";
  m_bodyItem->m_notifyParent = true;
  m_bodyItem->m_multiLine = true;
  m_bodyItem->SetHelpString(EmailRes(15067));
  grid->AppendIn(this, m_bodyItem);
  SetBoldCaption(*this);
  UpdateCaption();
}

feature::EmailExporterCfg::Alert CPGIEmailAlert::GetAlert(bool validate) const {
  // The name comes from its row once that exists, otherwise from the alert given to the
  // constructor. The other three fields are bound to their rows and are taken directly.
  feature::EmailExporterCfg::Alert alert{
      m_nameItem != nullptr ? FromWx(m_nameItem->GetValueAsString()) : m_name, m_filter,
      m_subject, m_body};
  // An empty filter is accepted without a check.
  if (validate && !alert.filter.empty() && !console::ValidateFilter(alert.filter)) {
    const wxPGProperty* row = this;
    if (m_filterItem != nullptr) row = m_filterItem;
    // The full name tells one alert's filter from another's, for example "alerts.alert3.filter",
    // and is the key ItemByKey looks up.
    throw CSetsError{FromWx(row->GetName()), LoadResString(31015)};
  }
  return alert;
}

void CPGIEmailAlert::UpdateCaption() {
  // Copied first, because the label below is built from m_name.
  if (m_nameItem != nullptr) m_name = FromWx(m_nameItem->GetValueAsString());
  SetLabel(ToWx(console::EmailAlertCaption(m_name)));
  SetValue(ToWx(console::EmailAlertValueText(m_filter)));
  if (m_filterItem != nullptr) m_filterItem->UpdateColor();
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

std::vector<RowButton> CPGIEmailAlert::GetRowButtons() const {
  return {{kDeleteButton, kEmailRemoveCaption}};
}

void CPGIEmailAlert::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  auto* list = dynamic_cast<CPGIEmailAlerts*>(GetParent());
  if (id != kDeleteButton || grid == nullptr || list == nullptr) return;
  // This row's editor is handling the press: the row goes once it is over, if still listed
  // (found by its name, which no later alert gets).
  grid->CallAfter([grid, list, name = GetBaseName()] {
    for (unsigned i = 0; i < list->GetChildCount(); ++i) {
      if (list->Item(i)->GetBaseName() != name) continue;
      grid->DeleteProperty(list->Item(i));
      // Refreshes the count in the list's label and runs its hook.
      list->OnValueChanged(wxString());
      return;
    }
  });
}

void CPGIEmailAlert::OnValueChanged(const wxString&) {
  UpdateCaption();
  CPGNotifyParent(*this, wxString());
}

// ---- CPGIEmailAlerts ----

CPGIEmailAlerts::CPGIEmailAlerts() : CPGIWithButtons<wxStringProperty>(wxEmptyString, "alerts") {
  SetFlag(wxPG_PROP_READONLY);
}

CPGIEmailAlert* CPGIEmailAlerts::AlertItem(std::size_t index) const {
  // Gives null past the end as well as for a child of another type, so callers test the result.
  return index < GetChildCount() ? dynamic_cast<CPGIEmailAlert*>(Item(static_cast<unsigned>(index)))
                                 : nullptr;
}

std::vector<feature::EmailExporterCfg::Alert> CPGIEmailAlerts::GetAlerts(bool validate) const {
  std::vector<feature::EmailExporterCfg::Alert> alerts;
  // The result follows the row order. With validation the first bad alert throws, so later ones
  // are not looked at.
  for (std::size_t i = 0; i < AlertCount(); ++i) {
    if (const CPGIEmailAlert* alert = AlertItem(i)) alerts.push_back(alert->GetAlert(validate));
  }
  return alerts;
}

void CPGIEmailAlerts::SetAlerts(const std::vector<feature::EmailExporterCfg::Alert>& alerts) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Deleted from the last to the first, so the remaining indexes stay valid: three rows go as 2,
  // 1, 0.
  for (unsigned i = GetChildCount(); i > 0; --i) grid->DeleteProperty(Item(i - 1));
  for (const auto& alert : alerts) {
    auto* row = new CPGIEmailAlert(alert);
    // The row has to be in the grid before AddChildItems, which does nothing without one.
    grid->AppendIn(this, row);
    row->AddChildItems();
    grid->Collapse(row);
  }
  // Called once at the end, so the hook sees the final number of alerts and not each step towards
  // it.
  UpdateCaption();
}

void CPGIEmailAlerts::AddAlert() {
  wxPropertyGrid* grid = GetGrid();
  // At the limit the request is dropped without a message.
  if (grid == nullptr || AlertCount() >= console::kMaxEmailAlerts) return;
  std::vector<std::string> captions;
  for (unsigned i = 0; i < GetChildCount(); ++i) captions.push_back(FromWx(Item(i)->GetLabel()));
  auto* row = new CPGIEmailAlert(console::NewEmailAlert(captions));
  grid->AppendIn(this, row);
  row->AddChildItems();
  // A new alert is opened for filling in, unlike loaded ones, which start collapsed.
  grid->Expand(row);
  grid->Expand(this);
  UpdateCaption();
}

void CPGIEmailAlerts::UpdateCaption() {
  SetLabel(EmailRes(15059) + wxString::Format(" (%u)", GetChildCount()));
  SetBoldCaption(*this);
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
  // The hook is unset until the exporter category has created the rows it uses.
  if (m_hook) m_hook();
}

void CPGIEmailAlerts::ApplyMenuResult(const json::value& result) {
  // An array that reads as alerts rebuilds all rows, even when it equals the present ones, so
  // pointers to alert rows must not be kept across this call. A result that is not an array leaves
  // the rows alone.
  if (result.is_array()) {
    if (auto alerts = console::EmailAlertsFromJson(result)) {
      SetAlerts(*alerts);
      if (wxPropertyGrid* grid = GetGrid()) grid->Expand(this);
    } else {
      // A list of other things (another list's copy): the alerts stay as they are.
      ShowEmailWarning(*this, 15099, wxICON_WARNING);
    }
  }
  UpdateCaption();
}

void CPGIEmailAlerts::RunMenuCommand(int command) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Read without validation, so an alert with an unfinished filter does not throw here.
  json::value value = console::EmailAlertsToJson(GetAlerts(false));
  RunListCategoryCommand(command, this, value, *grid);
  ApplyMenuResult(value);
}

std::vector<RowButton> CPGIEmailAlerts::GetRowButtons() const {
  return {{kAddButton, LoadResString(15068), true}, {kMenuButton, kEmailMenuCaption}};
}

void CPGIEmailAlerts::OnInplaceButtonDown(int id) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  if (id == kAddButton) {
    grid->CallAfter([this] { AddAlert(); });
  } else if (id == kMenuButton) {
    json::value value = console::EmailAlertsToJson(GetAlerts(false));
    ShowListCategoryMenu(this, value, grid->GetPropertyRect(this, this), *grid);
    // The rows change once the button's event is over.
    grid->CallAfter([this, value] { ApplyMenuResult(value); });
  }
}

void CPGIEmailAlerts::OnValueChanged(const wxString&) { UpdateCaption(); }

// ---- CPGIEmailConsolidation ----

CPGIEmailConsolidation::CPGIEmailConsolidation(std::int32_t* alerts_per_email,
                                               std::string* subject,
                                               std::function<std::size_t()> alert_count)
    : wxEnumProperty(EmailRes(15074), "consolidation"),
      m_alertsPerEmail(alerts_per_email),
      m_subject(subject),
      m_alertCount(std::move(alert_count)) {
  // IsOn and SetBool work with the stored values 0 and 1, not with the captions. The row starts at
  // 0, with no child rows.
  wxPGChoices choices;
  choices.Add(EmailRes(15075), 0);
  choices.Add(EmailRes(15076), 1);
  SetChoices(choices);
  SetValue(0L);
  SetHelpString(EmailRes(15077));
}

bool CPGIEmailConsolidation::IsOn() const {
  // A row with no value counts as off.
  return !GetValue().IsNull() && GetValue().GetLong() == 1;
}

// While consolidation is off there are no child rows, and the bound values stay as they were. A
// change in either row reads both.
void CPGIEmailConsolidation::ReadChildren() {
  if (m_maxItem != nullptr) *m_alertsPerEmail = m_maxItem->GetNumber();
  if (m_subjectItem != nullptr) *m_subject = FromWx(m_subjectItem->GetValueAsString());
}

void CPGIEmailConsolidation::AddChildren() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // Both rows start from the bound values, so those have to be set before this is called.
  m_maxItem = new CPGIWithCb<CPGINumber>([this] { ReadChildren(); }, EmailRes(15078),
                                         "alerts_per_email", *m_alertsPerEmail);
  m_maxItem->SetRange(console::kMergedEmailsMin, console::kMergedEmailsMax);
  m_maxItem->AddConstraints({10, 100, 1000});
  m_maxItem->SetHelpString(EmailRes(15079));
  grid->AppendIn(this, m_maxItem);
  m_subjectItem = new CPGIWithCb<wxStringProperty>([this] { ReadChildren(); }, EmailRes(15080),
                                                   "consolidated_subject", ToWx(*m_subject));
  m_subjectItem->SetHelpString(EmailRes(15081));
  grid->AppendIn(this, m_subjectItem);
  grid->Expand(this);
}

// Whether m_maxItem exists is the real state; the displayed choice only follows it.
// SwitchConsolidation decides the step from that state, the wish, the loading flag and the alert
// count, and the rest of this method carries it out.
void CPGIEmailConsolidation::SetBool(bool on) {
  // The rows write the bound values on every edit, and a loaded record sets them first.
  const console::EmailConsolidation current{m_maxItem != nullptr, *m_alertsPerEmail};
  const console::ConsolidationStep step = console::SwitchConsolidation(
      current, m_maxItem != nullptr, on, m_loading, m_alertCount ? m_alertCount() : 0);
  // A refused switch leaves the child rows and bound values untouched and only puts the choice
  // back to on.
  if (step.refused) {
    ShowEmailWarning(*this, 15090, wxICON_INFORMATION);
    SetValue(1L);
    if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
    return;
  }
  *m_alertsPerEmail = step.state.alerts_per_email;
  wxPropertyGrid* grid = GetGrid();
  if (step.remove_children && grid != nullptr) {
    for (unsigned i = GetChildCount(); i > 0; --i) grid->DeleteProperty(Item(i - 1));
    // The rows are deleted, so the pointers must be cleared: ReadChildren would use them, and
    // SetBool would take the state for on.
    m_maxItem = nullptr;
    m_subjectItem = nullptr;
  }
  SetValue(step.state.on ? 1L : 0L);
  // The number was stored above, so new rows start with it; a row that already exists has to be
  // given it.
  if (step.add_children) {
    AddChildren();
  } else if (m_maxItem != nullptr) {
    m_maxItem->SetValue(static_cast<long>(*m_alertsPerEmail));
  }
  if (grid != nullptr) grid->RefreshProperty(this);
}

void CPGIEmailConsolidation::OnValueChanged(const wxString&) {
  // The grid stored the user's choice already; SetBool puts the row in its real state.
  const bool want = IsOn();
  // Puts the choice back to the real state after the wish was read. If the user picks off while
  // the rows exist, this restores 1; SetBool(false) then either removes the rows and sets 0, or
  // refuses and leaves 1.
  SetValue(m_maxItem != nullptr ? 1L : 0L);
  SetBool(want);
}

// ---- CPropertyGridItemSeconds ----

wxString CPropertyGridItemSeconds::ValueToString(wxVariant& value, int flags) const {
  // The edit box holds the plain number.
  if ((flags & wxPG_EDITABLE_VALUE) != 0 || value.IsNull())
    return CPGINumber::ValueToString(value, flags);
  // Used for display only. In the edit box this text would have to be turned back into a number.
  return ToWx(console::EmailDelayText(value.GetLong()));
}

// ---- CPGCExprtEmail ----

CPGCExprtEmail::CPGCExprtEmail(AccountNamesFn account_names)
    : wxPropertyCategory(wxString(), "email"), m_accountNames(std::move(account_names)) {}

void CPGCExprtEmail::Initialize() {
  wxPropertyGrid* grid = GetGrid();
  // The category has to be appended to a grid first; a second call does nothing.
  if (grid == nullptr || m_accountItem != nullptr) return;
  SetLabel(EmailRes(15051));
  SetHelpString(EmailRes(15052));

  m_accountItem = new CPGIEmailAccount(EmailRes(15053), "emailer", m_accountNames);
  m_accountItem->SetHelpString(EmailRes(15054));
  grid->AppendIn(this, m_accountItem);
  // Listed again in the grid: the row's look is set where the grid draws it.
  m_accountItem->RefreshAccounts();

  m_sendToItem = grid->AppendIn(this, new wxStringProperty(EmailRes(15055), "to"));
  m_sendToItem->SetHelpString(EmailRes(15056));

  m_alertsItem = new CPGIEmailAlerts();
  m_alertsItem->SetHelpString(EmailRes(15060));
  grid->AppendIn(this, m_alertsItem);

  // The number and the subject are fields of the category, so switching consolidation off and on
  // again does not lose the subject.
  m_consolidationItem = new CPGIEmailConsolidation(
      &m_alertsPerEmail, &m_consolidatedSubject,
      [this] { return m_alertsItem != nullptr ? m_alertsItem->AlertCount() : 0; });
  grid->AppendIn(this, m_consolidationItem);

  m_delayItem = new CPropertyGridItemSeconds(EmailRes(15072), "between_emails", 1);
  m_delayItem->SetRange(0, console::kEmailDelayMax);
  m_delayItem->AddConstraints({1, 2, 5, 15, 60});
  m_delayItem->SetHelpString(EmailRes(15073));
  grid->AppendIn(this, m_delayItem);

  // With two or more alerts consolidation is on.
  m_alertsItem->m_hook = [this] {
    // This works one way: going from one alert to two switches consolidation on, but going back to
    // one does not switch it off. The IsOn test keeps later caption updates from repeating the
    // switch.
    if (m_alertsItem->AlertCount() >= 2 && !m_consolidationItem->IsOn())
      m_consolidationItem->SetBool(true);
  };
  // Shows the count of 0 and runs the new hook for the first time; it needs m_consolidationItem,
  // created above.
  m_alertsItem->UpdateCaption();
  grid->Expand(this);
}

// Without validation this neither throws nor opens a box, which Load needs when it reads the
// editor during an import.
void CPGCExprtEmail::GetCfg(feature::EmailExporterCfg& exp, bool validate) {
  if (validate) {
    // With no accounts listed there is nothing to pick, so the user is only warned; with a list,
    // an empty choice is an error.
    if (m_accountItem->EntryCount() == 0) {
      ShowEmailWarning(*this, 15088, wxICON_WARNING);
    } else if (m_accountItem->ValueText().empty()) {
      throw CSetsError{FromWx(m_accountItem->GetName()), LoadResString(15085)};
    }
  }
  exp.emailer = m_accountItem->ValueText();
  exp.to = FromWx(m_sendToItem->GetValueAsString());
  if (validate && exp.to.empty())
    throw CSetsError{FromWx(m_sendToItem->GetName()), LoadResString(15086)};
  // Brings the bound fields up to date from the rows before they are copied below.
  m_consolidationItem->ReadChildren();
  exp.consolidated_subject = m_consolidatedSubject;
  exp.between_emails = m_delayItem->GetNumber();
  exp.alerts_per_email = m_alertsPerEmail;
  exp.alerts = m_alertsItem->GetAlerts(validate);
  // Comes last, so the warning about having no alerts is shown only when no earlier check has
  // thrown.
  if (validate && exp.alerts.empty()) ShowEmailWarning(*this, 15089, wxICON_WARNING);
}

void CPGCExprtEmail::SetCfg(const feature::EmailExporterCfg& exp) {
  m_sendToItem->SetValue(ToWx(exp.to));
  m_accountItem->SelectText(exp.emailer);
  // The fields are set before SetBool, which builds its rows from them.
  m_alertsPerEmail = exp.alerts_per_email;
  m_consolidatedSubject = exp.consolidated_subject;
  // Child rows left from an earlier state must get the new subject too, or the next ReadChildren
  // would write their old text over it.
  if (wxPGProperty* subject = m_consolidationItem->SubjectItem())
    subject->SetValue(ToWx(m_consolidatedSubject));
  if (CPGINumber* max = m_consolidationItem->MaxItem()) {
    if (m_alertsPerEmail > 1) max->SetValue(static_cast<long>(m_alertsPerEmail));
  }
  // The flag covers this one call, so later switches by the user or the hook count as edits. A
  // stored 10 asks for on, a stored 1 for off.
  m_consolidationItem->m_loading = true;
  m_consolidationItem->SetBool(exp.alerts_per_email > 1);
  m_consolidationItem->m_loading = false;
  m_delayItem->SetValue(static_cast<long>(console::ClampEmailDelay(exp.between_emails)));
  // Comes after the consolidation state, because filling the list runs the hook. A record with 1
  // alert per e-mail but three alerts is first set to off and then switched on.
  m_alertsItem->SetAlerts(exp.alerts);
  if (exp.alerts.size() > 1 && !m_consolidationItem->IsOn()) m_consolidationItem->SetBool(true);
  if (wxPropertyGrid* grid = GetGrid()) grid->Refresh();
}

// ---- CFPGFwdEmail ----

CFPGFwdEmail::CFPGFwdEmail() : CFPGFwd(console::kEmailKind) {}

void CFPGFwdEmail::Create(const wxRect& rect, wxWindow* parent) {
  // The base call makes the grid that the lines below use.
  CFPGFwd::Create(rect, parent);
  SetGridHelp(EmailRes(15091));
  m_exporter = new CPGCExprtEmail(m_accountNames);
  Grid()->Append(m_exporter);
  m_exporter->Initialize();
}

std::string CFPGFwdEmail::GetHelpId() const { return "ui-feature-forward-email"; }

std::string CFPGFwdEmail::GetTitle() const {
  // The console's table of kind titles; outside the console the same text from the strings.
  if (const IFormatter* names = GetConsoleInterface<IFormatter>())
    return names->GetFeatureKindName(Kind());
  return LoadResString(15050);
}

json::value CFPGFwdEmail::GetCfg(bool validate) {
  // The common rows are read first, so an error in name, context or filter is reported before one
  // in the exporter's rows.
  const feature::Cfg cfg = GetCommonCfg(validate);
  feature::EmailExporterCfg exp;
  m_exporter->GetCfg(exp, validate);
  return console::WriteEmailDocument(cfg, exp);
}

void CFPGFwdEmail::Load(const json::value& document) {
  // Read before the decision, because the kind found in the document is one of its inputs.
  feature::EmailCfg record = console::ReadEmailDocument(document);
  switch (sets::DecideFeatureLoad(document, record.cfg.kind, Kind(),
                                  console::kEmailPreviousKey)) {
    case sets::FeatureLoadAction::kKeep:
      return;
    case sets::FeatureLoadAction::kAskImport:
      if (!AskImport(EmailRes(15051))) return;
      // The import starts from the editor's present document, read without validation since its
      // rows may still be empty. If the user declined, the method has returned and no row has
      // changed.
      record = console::ImportPreviousEmail(GetCfg(false), document);
      break;
    case sets::FeatureLoadAction::kApply:
      break;
  }
  SetCommon(record.cfg);
  m_exporter->SetCfg(record.exp);
}
