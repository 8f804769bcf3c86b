/*
 * Turns the stored record of a database-writing feature into editable grid rows and back into a
 * JSON document. Load decides whether a document is ignored, imported or applied, then pushes the
 * record into the rows; GetCfg runs the other way, from rows to record to document. Create has to
 * come before both, because m_exporter and the rows it owns pointers to are null until then. A
 * validating GetCfg does more than read: it can show dialogs, add a secret on the server and
 * rewrite the connection string row.
 */
#include "Manager/app/server/feature_odbc_editor.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/feature_exporter_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/Settings/value_items.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString OdbcRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

}  // namespace

// ---- CPGIPerTransaction ----

CPGIPerTransaction::CPGIPerTransaction(const wxString& label, const wxString& name,
                                       std::int32_t value)
    : CPGINumber(label, name, value) {}

// A null variant or one that is not a "long" falls through to the base class, so GetLong is called
// on a long and nothing else.
wxString CPGIPerTransaction::ValueToString(wxVariant& value, int flags) const {
  // The edit box shows the number itself; only the shown value reads "OFF".
  if ((flags & wxPG_EDITABLE_VALUE) == 0 && !value.IsNull() && value.GetType() == "long" &&
      value.GetLong() == 0)
    return OdbcRes(31050);
  return CPGINumber::ValueToString(value, flags);
}

bool CPGIPerTransaction::StringToValue(wxVariant& variant, const wxString& text, int) const {
  // Works on the whole typed text. With 10000 stored, "500" stores 500, "2000000" is clamped to
  // 1000000, and the "OFF" text gives 0 without being parsed.
  const std::string typed = FromWx(text);
  // "OFF" picked or typed back means no transactions.
  const long number = typed == LoadResString(31050)
                          ? 0
                          : sets::ClampPerTransaction(sets::ParseLeadingInteger(typed));
  // False tells the grid that nothing changed: retyping 10000 over a stored 10000 leaves variant
  // untouched.
  if (!variant.IsNull() && variant.GetType() == "long" && variant.GetLong() == number) return false;
  variant = number;
  return true;
}

// ---- CPGCExprtOdbc ----

CPGCExprtOdbc::CPGCExprtOdbc() : wxPropertyCategory(wxString(), "odbc_exporter") {}

void CPGCExprtOdbc::Initialize() {
  wxPropertyGrid* grid = GetGrid();
  // Rows can be appended only once the category is in a grid, and a second call must not add them
  // twice; m_connItem doubles as the "already built" mark.
  if (grid == nullptr || m_connItem != nullptr) return;
  SetLabel(OdbcRes(15268));
  SetHelpString(OdbcRes(15269));

  // The grid owns the rows once they are appended; the members are plain pointers used to reach
  // them later and must not be deleted here.
  m_connItem = new CPGIConnString(OdbcRes(15251), "connection_string", wxString());
  m_connItem->SetHelpString(OdbcRes(15252));
  grid->AppendIn(this, m_connItem);

  // Starts at 10000. The constraints are offered values, and StringToValue does not hold typed
  // numbers to them.
  m_perTransactionItem = new CPGIPerTransaction(OdbcRes(15253), "per_transaction", 10000);
  m_perTransactionItem->AddConstraints({100, 1000, 10000});
  m_perTransactionItem->SetHelpString(OdbcRes(15254));
  grid->AppendIn(this, m_perTransactionItem);

  m_commandsItem = new CPGIMultipartFormatters();
  // These are string resource ids, set before AddChildItems creates the child rows. Simple and
  // advanced mode share one caption here.
  m_commandsItem->m_simpleCaption = 15266;
  m_commandsItem->m_advancedCaption = 15266;
  m_commandsItem->m_description = 15261;
  m_commandsItem->m_addCaption = 15259;
  m_commandsItem->m_switchCaption = 31168;
  m_commandsItem->m_singleCaption = 15267;
  m_commandsItem->m_singleDescription = 15261;
  m_commandsItem->m_partCaption = 15260;
  m_commandsItem->m_partDescription = 15265;
  m_commandsItem->m_filterCaption = 15263;
  m_commandsItem->m_filterDescription = 15264;
  m_commandsItem->m_filterEmptyText = 31013;
  m_commandsItem->m_helpId = "ui-export-odbc-message-format";
  grid->AppendIn(this, m_commandsItem);
  m_commandsItem->AddChildItems();

  grid->Expand(this);
}

// Fills exp field by field, so a check that throws leaves it partly written; the caller should
// drop it then. The connection string is checked before the command sections, so it is the one
// reported when both are wrong.
void CPGCExprtOdbc::GetValue(feature::OdbcExporterCfg& exp, bool validate) {
  exp.connection_string = FromWx(m_connItem->GetValueAsString());
  if (validate && exp.connection_string.empty())
    throw CSetsError{FromWx(m_connItem->GetName()), LoadResString(15255)};
  exp.per_transaction = m_perTransactionItem->GetNumber();
  exp.commands = m_commandsItem->GetParts(validate);
}

void CPGCExprtOdbc::SetValue(const feature::OdbcExporterCfg& exp) {
  m_connItem->SetValue(ToWx(exp.connection_string));
  // The cast makes a variant of type "long", the type ValueToString tests for. A value set this
  // way does not pass through StringToValue.
  m_perTransactionItem->SetValue(static_cast<long>(exp.per_transaction));
  m_commandsItem->SetParts(exp.commands);
  if (wxPropertyGrid* grid = GetGrid()) grid->Refresh();
}

// ---- CFPGFwdOdbc ----

CFPGFwdOdbc::CFPGFwdOdbc() : CFPGFwd(sets::kOdbcKind) {}

void CFPGFwdOdbc::Create(const wxRect& rect, wxWindow* parent) {
  // The base call comes first because Grid() is used unchecked right after it. The category is
  // then appended before Initialize, which would return without creating rows if it had no grid.
  CFPGFwd::Create(rect, parent);
  SetGridHelp(OdbcRes(15262));
  m_exporter = new CPGCExprtOdbc();
  Grid()->Append(m_exporter);
  m_exporter->Initialize();
}

std::string CFPGFwdOdbc::GetHelpId() const { return "ui-feature-forward-odbc"; }

std::string CFPGFwdOdbc::GetTitle() const {
  // Without a console formatter the title comes from the string resources.
  if (const IFormatter* names = GetConsoleInterface<IFormatter>())
    return names->GetFeatureKindName(Kind());
  return LoadResString(15250);
}

boost::json::value CFPGFwdOdbc::GetCfg(bool validate) {
  // A value still being typed in an open cell editor is not yet in its row; without this commit
  // the document would miss it.
  if (CPGGrid* grid = Grid()) grid->CommitChangesFromEditor();
  const feature::Cfg cfg = GetCommonCfg(validate);
  feature::OdbcExporterCfg exp;
  m_exporter->GetValue(exp, validate);
  wxWindow* owner = Window() != nullptr ? wxGetTopLevelParent(Window()) : nullptr;
  // Comes after GetValue, so a failed check there throws before this warning can appear.
  if (validate && !sets::HasOdbcCommand(exp.commands)) {
    wxMessageDialog warn(owner, ToWxLines(LoadResString(15256)), OdbcRes(15250),
                         wxOK | wxICON_WARNING);
    warn.ShowModal();
  }
  // Validated for storing: a password in the text goes to the secrets first.
  if (validate) KeepPasswordAsSecret(exp, cfg.name, owner);
  return sets::WriteOdbcDocument(cfg, exp);
}

void CFPGFwdOdbc::KeepPasswordAsSecret(feature::OdbcExporterCfg& exp,
                                       const std::string& feature_name, wxWindow* owner) {
  // Finds the password's position in the text and later swaps just that range. If start is 12 and
  // size 3, "UID=app;PWD=abc" becomes "UID=app;PWD=%S%" for a secret named S.
  const std::optional<sets::OdbcClearPassword> clear =
      sets::FindOdbcClearPassword(exp.connection_string);
  if (!clear) return;
  const std::string item = FromWx(m_exporter->ConnStringItem()->GetName());
  IServer* server = GetConsoleInterface<IServer>();
  if (server == nullptr)
    throw CSetsError{item, "The password of the connection string cannot be saved to Secret "
                           "Strings."};
  std::vector<std::string> taken;
  if (auto listed = server->EnumSecrets(false))
    for (auto& entry : *listed) taken.push_back(std::move(entry.first));
  const std::string secret = sets::OdbcPasswordSecretName(feature_name, taken);
  // The value as written, braces included: the reference then reads back the very same text.
  const std::string value = exp.connection_string.substr(clear->start, clear->size);
  const console::Result<void> stored =
      server->AddSecret(secret, "For ODBC feature " + feature_name, value);
  if (!stored)
    throw CSetsError{item, "The password of the connection string cannot be saved to Secret "
                           "Strings.\r\n\r\n" +
                               stored.error().message()};
  // Reached only when the secret is stored, so a failure leaves both exp and the row as typed. The
  // text has not changed since the search, so start and size still fit.
  exp.connection_string.replace(clear->start, clear->size, "%" + secret + "%");
  // Without this the row would keep the clear password and the next GetCfg would read it again.
  m_exporter->ConnStringItem()->SetValue(ToWx(exp.connection_string));
  if (CPGGrid* grid = Grid()) grid->RefreshProperty(m_exporter->ConnStringItem());
  wxMessageDialog box(owner,
                      ToWx("The password of the connection string was saved to Secret Strings "
                           "as " +
                           secret + "."),
                      OdbcRes(15250), wxOK | wxICON_INFORMATION);
  box.ShowModal();
}

void CFPGFwdOdbc::Load(const boost::json::value& document) {
  feature::OdbcCfg record = sets::ReadOdbcDocument(document);
  switch (sets::DecideFeatureLoad(document, record.cfg.kind, Kind(), sets::kOdbcPreviousKey)) {
    case sets::FeatureLoadAction::kKeep:
      return;
    case sets::FeatureLoadAction::kAskImport:
      if (!AskImport(OdbcRes(15268))) return;
      // GetCfg(false) supplies the document of the current rows as the base of the import, with no
      // checks, no warning and no secret stored.
      record = sets::ImportPreviousOdbc(GetCfg(false), document);
      break;
    case sets::FeatureLoadAction::kApply:
      break;
  }
  // Applied and imported records both end here; the kept and declined cases returned earlier with
  // the rows unchanged.
  SetCommon(record.cfg);
  m_exporter->SetValue(record.exp);
}
