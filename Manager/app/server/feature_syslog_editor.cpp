/*
 * Presents a syslog forwarder's settings as grid rows and converts them from and to the feature's
 * JSON document. The rows are created in Create, filled by Load and collected by GetCfg, with
 * SyslogRows as the flat form between the grid and the nested exporter record. Protocol, format
 * type and the verify switch also steer which other rows are visible, so they are recomputed after
 * the rows are built, after a record is loaded and after a change. The two certificate names live
 * in members bound to their rows, and are read from there. A validating GetCfg can store a typed
 * key password as a secret and put its reference in the document.
 */
#include "Manager/app/server/feature_syslog_editor.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/app/grid/property_items.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "features/feature_syslog_cfg_json.h"

namespace {

wxString SyslogRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// The recursive flag hides or shows the row's children too, so one call on a category covers all
// rows below it. A null row is ignored.
void ShowSyslogRow(wxPGProperty* row, bool show) {
  if (row != nullptr) row->Hide(!show, wxPG_RECURSE);
}

// Each entry pairs a text with its own number. The enum row's value is that number, not the
// position in the list, so entries can be reordered without changing what is stored.
wxPGChoices SyslogChoices(std::initializer_list<std::pair<wxString, int>> entries) {
  wxPGChoices choices;
  for (const auto& [text, value] : entries) choices.Add(text, value);
  return choices;
}

}  // namespace

// ---- CPGCExprtSyslog ----

CPGCExprtSyslog::CPGCExprtSyslog() : wxPropertyCategory(wxString(), "syslog_forwarder") {}

void CPGCExprtSyslog::Initialize() {
  wxPropertyGrid* grid = GetGrid();
  // The rows need a grid, and m_serverItem, the first row made, shows on a second call that they
  // already exist.
  if (grid == nullptr || m_serverItem != nullptr) return;
  IServer* server = GetConsoleInterface<IServer>();
  SetLabel(SyslogRes(15401));
  SetHelpString(SyslogRes(15402));

  m_serverItem = grid->AppendIn(this, new wxStringProperty(SyslogRes(15417), "server"));
  m_serverItem->SetHelpString(SyslogRes(15418));

  m_portItem = new CPGINumber(SyslogRes(15419), "port", 514);
  // The range and the offered ports are separate: 1 to 65535 is the limit, while the four
  // constraints are suggestions within it.
  m_portItem->SetRange(1, 65535);
  m_portItem->AddConstraints({514, 1514, 6514, 10514});
  m_portItem->SetHelpString(SyslogRes(15420));
  grid->AppendIn(this, m_portItem);

  m_localIpItem = grid->AppendIn(this, new wxStringProperty(SyslogRes(15421), "local_ip"));
  m_localIpItem->SetHelpString(SyslogRes(15422));

  wxPGChoices protocols =
      SyslogChoices({{"Syslog over UDP", 1}, {"Syslog over TCP", 2}, {"Syslog over TLS", 3}});
  // A notifying row, because the protocol is one of the inputs of UpdateVisibility. It starts at
  // 1, UDP, the same value GetValue falls back to.
  m_protocolItem =
      new CPGIWithNotif<wxEnumProperty>(SyslogRes(15415), "protocol", protocols, 1);
  m_protocolItem->SetHelpString(SyslogRes(15416));
  grid->AppendIn(this, m_protocolItem);
  wxPGChoices modes = SyslogChoices({{SyslogRes(15425), sets::kStreamOctetCount},
                                     {SyslogRes(15426), sets::kStreamNul},
                                     {SyslogRes(15427), sets::kStreamLf},
                                     {SyslogRes(15428), sets::kStreamCrLf}});
  m_streamItem = new wxEnumProperty(SyslogRes(15423), "stream", modes, sets::kStreamOctetCount);
  // Placed under the protocol row and not under the category, which is why Create keeps the
  // protocol row expanded.
  grid->AppendIn(m_protocolItem, m_streamItem);

  // The TLS rows share this category so that hiding it hides them all at once.
  auto* tls = new wxPropertyCategory(SyslogRes(15429), "tls");
  tls->SetHelpString(SyslogRes(15430));
  m_tlsCategory = grid->AppendIn(this, tls);
  wxPGChoices versions =
      SyslogChoices({{"TLS 1.0", 10}, {"TLS 1.1", 11}, {"TLS 1.2", 12}, {"TLS 1.3", 13}});
  m_tlsVersionItem = new wxEnumProperty(SyslogRes(15431), "version", versions, 12);
  m_tlsVersionItem->SetHelpString(SyslogRes(15432));
  grid->AppendIn(m_tlsCategory, m_tlsVersionItem);
  // The callback captures this category, of which the row is a descendant. It is needed because
  // the switch is an input of UpdateVisibility and other rows must follow it at once.
  m_verifyItem = new CPGIWithCb<CPGIActive>([this] { UpdateVisibility(); },
                                            LoadResString(15446), false);
  m_verifyItem->SetTexts(LoadResString(15452), LoadResString(15453));
  m_verifyItem->SetHelpString(SyslogRes(15447));
  grid->AppendIn(m_tlsCategory, m_verifyItem);
  m_caItem = new CPGIWithCertificates(SyslogRes(15448), "ca_certificate", server, false, true);
  m_caItem->SetHelpString(SyslogRes(15449));
  // The row works on m_caName through this address, so the member has to stay in place for as long
  // as the row exists. GetValue reads the member and never asks the row.
  m_caItem->BindName(&m_caName);
  grid->AppendIn(m_tlsCategory, m_caItem);
  m_timeoutItem = new CPGINumber(SyslogRes(15450), "timeout", 2000);
  // The start value of 2000 and the four offered values all lie within 100 to 60000.
  m_timeoutItem->SetRange(100, 60000);
  m_timeoutItem->AddConstraints({1000, 2000, 5000, 15000});
  m_timeoutItem->SetHelpString(SyslogRes(15451));
  grid->AppendIn(m_tlsCategory, m_timeoutItem);
  m_certificateItem =
      new CPGIWithCertificates(SyslogRes(11673), "certificate", server, false, false);
  m_certificateItem->SetHelpString(SyslogRes(11674));
  m_certificateItem->BindName(&m_certificateName);
  grid->AppendIn(m_tlsCategory, m_certificateItem);
  m_keyPasswordItem = new CPGIWithSecrets(SyslogRes(15437), "private_key_pwd");
  m_keyPasswordItem->SetHelpString(SyslogRes(15438));
  m_keyPasswordItem->OfferSecrets(server);
  m_keyPasswordItem->MaskTypedPassword();
  grid->AppendIn(m_tlsCategory, m_keyPasswordItem);
  // Linked last, since both the certificate row and the password row must exist by then.
  m_certificateItem->LinkKeyPassword(m_keyPasswordItem);

  // The values are out of order on purpose of display: the list begins with 3, which is also the
  // start value and the fallback in GetValue.
  wxPGChoices formats = SyslogChoices(
      {{SyslogRes(15405), 3}, {SyslogRes(15406), 1}, {SyslogRes(15407), 2}, {SyslogRes(15408), 0}});
  m_formatTypeItem =
      new CPGIWithNotif<wxEnumProperty>(SyslogRes(15403), "format_type", formats, 3);
  m_formatTypeItem->SetHelpString(SyslogRes(15404));
  grid->AppendIn(this, m_formatTypeItem);

  // The templates sit under the format type row, and Create keeps that row expanded so they stay
  // reachable.
  m_formattersItem = new CPGIMultipartFormatters();
  m_formattersItem->m_simpleCaption = 15409;
  m_formattersItem->m_advancedCaption = 15444;
  m_formattersItem->m_addCaption = 15445;
  m_formattersItem->m_description = 15404;
  m_formattersItem->m_switchCaption = 31168;
  m_formattersItem->m_singleCaption = 15441;
  m_formattersItem->m_singleDescription = 15404;
  m_formattersItem->m_partCaption = 15441;
  m_formattersItem->m_partDescription = 15404;
  m_formattersItem->m_filterCaption = 15442;
  m_formattersItem->m_filterDescription = 15443;
  m_formattersItem->m_filterEmptyText = 31013;
  m_formattersItem->m_helpId = "ui-feature-syslog-message-format";
  grid->AppendIn(m_formatTypeItem, m_formattersItem);
  m_formattersItem->AddChildItems();

  // Has to follow the creation of the rows, as it reads three of them. It brings the display in
  // line with the start values: protocol 1, format 3 and verify off.
  UpdateVisibility();
  grid->Expand(this);
}

// Reads an enum row's number. A missing row or a null value, which a property grid uses for
// "unspecified", gives the fallback; a protocol row without a value is thus read as 1.
std::int32_t CPGCExprtSyslog::IntOf(const wxPGProperty* row, std::int32_t fallback) const {
  if (row == nullptr || row->GetValue().IsNull()) return fallback;
  return static_cast<std::int32_t>(row->GetValue().GetLong());
}

// Reads all rows, shown or hidden, and leaves it to SyslogExporterOf to build the record from
// them. An empty server is reported before any fault in the templates.
void CPGCExprtSyslog::GetValue(feature::SyslogExporterCfg& exp, bool validate) const {
  sets::SyslogRows rows;
  rows.server = FromWx(m_serverItem->GetValueAsString());
  if (validate && !sets::HasSyslogServer(rows))
    throw CSetsError{FromWx(m_serverItem->GetName()), LoadResString(15439)};
  rows.format_type = IntOf(m_formatTypeItem, 3);
  // Can throw when validating. Since exp is assigned only in the last statement, the caller's
  // record is then unchanged.
  std::vector<FmtPart> parts = m_formattersItem->GetParts(validate);
  rows.protocol = IntOf(m_protocolItem, 1);
  rows.port = m_portItem->GetNumber();
  rows.local_ip = FromWx(m_localIpItem->GetValueAsString());
  rows.stream_mode = IntOf(m_streamItem, sets::kStreamOctetCount);
  rows.tls_version = IntOf(m_tlsVersionItem, 12);
  rows.verify = m_verifyItem->IsYes();
  // Both certificate names come from the members bound in Initialize, not from the text of their
  // rows.
  rows.ca_certificate = m_caName;
  rows.timeout = m_timeoutItem->GetNumber();
  rows.certificate = m_certificateName;
  // The value itself: the row shows a typed password as "*".
  rows.key_password = FromWx(m_keyPasswordItem->GetValue().GetString());
  exp = sets::SyslogExporterOf(rows, std::move(parts));
}

// The reverse of GetValue: SyslogRowsOf flattens the record and each value goes to its row. The
// enum and number rows get a long, the type IntOf reads back.
void CPGCExprtSyslog::SetValue(const feature::SyslogExporterCfg& exp) {
  const sets::SyslogRows rows = sets::SyslogRowsOf(exp);
  m_formatTypeItem->SetValue(static_cast<long>(rows.format_type));
  m_formattersItem->SetParts(exp.formatters);
  m_protocolItem->SetValue(static_cast<long>(rows.protocol));
  m_portItem->SetValue(static_cast<long>(rows.port));
  m_serverItem->SetValue(ToWx(rows.server));
  m_localIpItem->SetValue(ToWx(rows.local_ip));
  m_streamItem->SetValue(static_cast<long>(rows.stream_mode));
  m_tlsVersionItem->SetValue(static_cast<long>(rows.tls_version));
  m_verifyItem->SetYes(rows.verify);
  m_caName = rows.ca_certificate;
  m_timeoutItem->SetValue(static_cast<long>(rows.timeout));
  m_certificateName = rows.certificate;
  m_keyPasswordItem->SetValue(ToWx(rows.key_password));
  // The lists are refreshed after both names are in their members, and each name is then selected
  // in its refreshed list.
  m_caItem->RefreshList();
  m_caItem->SetCurrentName(m_caName);
  m_certificateItem->RefreshList();
  m_certificateItem->SetCurrentName(m_certificateName);
  // A property grid sends no change event for values set from code, so the visibility is
  // recomputed here by hand.
  UpdateVisibility();
  if (wxPropertyGrid* grid = GetGrid()) grid->Refresh();
}

void CPGCExprtSyslog::UpdateVisibility() {
  // Before Initialize there are no rows to read or hide; m_verifyItem below would be null.
  if (m_serverItem == nullptr) return;
  // Uses the same fallbacks as GetValue, so what is shown matches what would be stored when a row
  // has no value.
  const sets::SyslogVisibility v = sets::ComputeSyslogVisibility(
      IntOf(m_protocolItem, 1), IntOf(m_formatTypeItem, 3), m_verifyItem->IsYes());
  // This call reaches all TLS rows, the CA row included. The stream and template rows lie under
  // other parents, so it does not touch them and their order does not matter.
  ShowSyslogRow(m_tlsCategory, v.tls);
  ShowSyslogRow(m_streamItem, v.stream);
  ShowSyslogRow(m_formattersItem, v.templates);
  // Shown after its category, whose showing reaches every child.
  ShowSyslogRow(m_caItem, v.ca);
}

void CPGCExprtSyslog::OnValueChanged(const wxString& text) {
  (void)text;
  // The text is not needed because UpdateVisibility rereads the rows it depends on.
  UpdateVisibility();
}

// ---- CFPGFwdSyslog ----

CFPGFwdSyslog::CFPGFwdSyslog() : CFPGFwd(sets::kSyslogKind) {}

void CFPGFwdSyslog::Create(const wxRect& rect, wxWindow* parent) {
  // Grid() is used unchecked below, so the base call goes first. The category must be in the grid
  // before Initialize, and the two KeepExpanded calls need the rows that Initialize creates.
  CFPGFwd::Create(rect, parent);
  SetGridHelp(SyslogRes(15440));
  m_exporter = new CPGCExprtSyslog();
  Grid()->Append(m_exporter);
  m_exporter->Initialize();
  KeepExpanded(m_exporter->ProtocolItem());
  KeepExpanded(m_exporter->FormatTypeItem());
}

std::string CFPGFwdSyslog::GetHelpId() const { return "ui-feature-forward-syslog"; }

std::string CFPGFwdSyslog::GetTitle() const {
  // The console's table of kind titles; outside the console the same text from the strings.
  if (const IFormatter* names = GetConsoleInterface<IFormatter>())
    return names->GetFeatureKindName(Kind());
  return LoadResString(15400);
}

boost::json::value CFPGFwdSyslog::GetCfg(bool validate) {
  // Common fields first, so their failures are reported before those of the forwarder rows.
  const feature::Cfg cfg = GetCommonCfg(validate);
  feature::SyslogExporterCfg exp;
  m_exporter->GetValue(exp, validate);
  // Validated for storing: a typed key password goes to the secrets first.
  if (validate) {
    CPGIWithSecrets* row = m_exporter->KeyPasswordItem();
    // Set before KeepTypedPassword, which needs to know for whom the secret is made. The name is
    // captured by copy because the row keeps the function after this call, when cfg is gone.
    row->SetSecretOwner([name = cfg.name] {
      return CPGIWithSecrets::SecretOwner{"SYSLOG_", name, "For syslog forwarder feature " + name};
    });
    // An empty result means no secret was stored, and the password read by GetValue goes into the
    // document unchanged.
    if (std::optional<std::string> kept = row->KeepTypedPassword()) {
      // exp was filled before the secret existed, so the reference has to be put in here. A secret
      // named S gives "%S%".
      exp.tls.private_key_pwd = "%" + *kept + "%";
      TellPasswordsKept(Window() != nullptr ? wxGetTopLevelParent(Window()) : nullptr,
                        ToWx(GetTitle()), {*kept});
    }
  }
  return sets::WriteSyslogDocument(cfg, exp);
}

void CFPGFwdSyslog::Load(const boost::json::value& document) {
  // The conversion comes before the decision, which needs the record's kind.
  feature::SyslogCfg record = boost::json::value_to<feature::SyslogCfg>(document);
  switch (sets::DecideFeatureLoad(document, record.cfg.kind, Kind(), sets::kSyslogPreviousKey)) {
    case sets::FeatureLoadAction::kKeep:
      return;
    case sets::FeatureLoadAction::kAskImport:
      if (!AskImport(SyslogRes(15401))) return;
      // Asked after the user agrees to the import but before any row changes, so a refusal leaves
      // the editor as it was. The reason is placed in the middle of a sentence that adds its own
      // full stop.
      if (const std::optional<std::string> refusal = sets::PreviousSyslogRefusal(document)) {
        wxWindow* owner = Window() != nullptr ? wxGetTopLevelParent(Window()) : nullptr;
        wxMessageDialog refused(owner,
                                ToWx("The forwarder cannot be imported: " + *refusal + "."),
                                SyslogRes(15401), wxOK | wxICON_ERROR);
        refused.ShowModal();
        return;
      }
      // The current rows, read without checks and without storing a secret, form the base for the
      // import; the record made from the previous form replaces the one parsed above.
      record = sets::ImportPreviousSyslog(GetCfg(false), document);
      break;
    case sets::FeatureLoadAction::kApply:
      break;
  }
  // Common point for an applied and an imported record. SetValue also refreshes the certificate
  // lists and the visibility.
  SetCommon(record.cfg);
  m_exporter->SetValue(record.exp);
}
