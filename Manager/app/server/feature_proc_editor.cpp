/*
 * Edits the settings of a feature that runs a program, moving them between a JSON document, a
 * typed record and grid rows. Loading goes from document to record to rows, and GetCfg goes back
 * through the same steps. Plain text fields pass through an intermediate ProcRows value, while the
 * parameter sections are handed over as parts. Create must run first, since it makes the category
 * and its rows. When GetCfg validates, a password in clear is exchanged for a secret reference
 * before the document is written.
 */
#include "Manager/app/server/feature_proc_editor.h"

#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/feature_exporter_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/multipart_items.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/formatter.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

wxString ProcRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

std::string ProcRowText(const wxPGProperty* row) { return FromWx(row->GetValueAsString()); }

}  // namespace

// ---- CPGCExprtProc ----

CPGCExprtProc::CPGCExprtProc() : wxPropertyCategory(wxString(), "program") {}

void CPGCExprtProc::Initialize() {
  wxPropertyGrid* grid = GetGrid();
  // Does nothing without a grid, and nothing on a second call: m_fileItem is set by the first row
  // created and marks the category as built.
  if (grid == nullptr || m_fileItem != nullptr) return;
  IManager* manager = GetConsoleInterface<IManager>();
  // A missing manager counts as not local, so neither path row gets its browse button.
  const bool local = manager != nullptr && manager->IsLocal();
  SetLabel(ProcRes(15351));
  SetHelpString(ProcRes(15354));

  // AppendIn gives the new row to the grid, which owns it from then on, and returns it as a plain
  // wxPGProperty, which is enough for rows that are only read and set as text.
  m_fileItem = grid->AppendIn(
      this, new CPropertyGridItemFile(ProcRes(15352), "file", {}, false, local));
  m_fileItem->SetHelpString(ProcRes(15353));
  m_workDirItem =
      grid->AppendIn(this, new CPropertyGridItemFolder(ProcRes(15356), "work_dir", {}, local));
  m_workDirItem->SetHelpString(ProcRes(15357));
  m_usernameItem = grid->AppendIn(this, new wxStringProperty(ProcRes(15358), "username"));
  m_usernameItem->SetHelpString(ProcRes(15359));
  // Made in a separate step because OfferSecrets and MaskTypedPassword need the derived type,
  // which the pointer returned by AppendIn no longer has.
  m_passwordItem = new CPGIWithSecrets(ProcRes(15362), "password");
  m_passwordItem->SetHelpString(ProcRes(15363));
  m_passwordItem->OfferSecrets(GetConsoleInterface<IServer>());
  m_passwordItem->MaskTypedPassword();
  grid->AppendIn(this, m_passwordItem);
  m_successExitItem =
      grid->AppendIn(this, new wxStringProperty(ProcRes(15372), "success_exit"));
  m_successExitItem->SetHelpString(ProcRes(15373));

  m_parametersItem = new CPGIMultipartFormatters();
  // Resource ids for the captions and descriptions of the parameter sections, set before
  // AddChildItems creates the child rows.
  m_parametersItem->m_simpleCaption = 15368;
  m_parametersItem->m_advancedCaption = 15368;
  m_parametersItem->m_addCaption = 15370;
  m_parametersItem->m_description = 15369;
  m_parametersItem->m_switchCaption = 31168;
  m_parametersItem->m_singleCaption = 15371;
  m_parametersItem->m_singleDescription = 15369;
  m_parametersItem->m_partCaption = 15371;
  m_parametersItem->m_partDescription = 15369;
  m_parametersItem->m_filterCaption = 15366;
  m_parametersItem->m_filterDescription = 15364;
  m_parametersItem->m_filterEmptyText = 31013;
  m_parametersItem->m_helpId = "ui-feature-proc-message-format";
  grid->AppendIn(this, m_parametersItem);
  m_parametersItem->AddChildItems();
  grid->Expand(this);
}

// Checks run in a fixed order and the first failure throws, so with both an empty file and a bad
// exit code only the file is reported. The error carries the row's name, which ties the message to
// that row.
void CPGCExprtProc::GetValue(feature::ProcExporterCfg& exp, bool validate) const {
  sets::ProcRows rows;
  rows.file = ProcRowText(m_fileItem);
  if (validate && rows.file.empty())
    throw CSetsError{FromWx(m_fileItem->GetName()), LoadResString(15367)};
  rows.success_exit = ProcRowText(m_successExitItem);
  if (validate && !feature::IsValidSuccessExit(rows.success_exit))
    throw CSetsError{FromWx(m_successExitItem->GetName()), LoadResString(15374)};
  rows.work_dir = ProcRowText(m_workDirItem);
  rows.account = ProcRowText(m_usernameItem);
  // The value itself: a typed password's text on screen is its mask.
  rows.password = FromWx(m_passwordItem->GetValue().GetString());
  // GetParts runs as an argument, before the assignment, so a section check that throws leaves the
  // caller's exp as it was. All earlier checks work on the local rows for the same result.
  exp = sets::ProcExporterOf(rows, m_parametersItem->GetParts(validate));
}

// The text rows take their values from ProcRowsOf, the counterpart of ProcExporterOf in GetValue;
// the parameter sections come straight from exp. A field added to one direction needs its match in
// the other.
void CPGCExprtProc::SetValue(const feature::ProcExporterCfg& exp) {
  const sets::ProcRows rows = sets::ProcRowsOf(exp);
  m_fileItem->SetValue(ToWx(rows.file));
  m_parametersItem->SetParts(exp.parameters);
  m_workDirItem->SetValue(ToWx(rows.work_dir));
  m_usernameItem->SetValue(ToWx(rows.account));
  m_passwordItem->SetValue(ToWx(rows.password));
  m_successExitItem->SetValue(ToWx(rows.success_exit));
  if (wxPropertyGrid* grid = GetGrid()) grid->Refresh();
}

// ---- CFPGFwdProc ----

CFPGFwdProc::CFPGFwdProc() : CFPGFwd(sets::kProcKind) {}

void CFPGFwdProc::Create(const wxRect& rect, wxWindow* parent) {
  // The base call has to precede the use of Grid(), and Append has to precede Initialize, which
  // creates rows only when the category is already in a grid.
  CFPGFwd::Create(rect, parent);
  SetGridHelp(ProcRes(15355));
  m_exporter = new CPGCExprtProc();
  Grid()->Append(m_exporter);
  m_exporter->Initialize();
}

std::string CFPGFwdProc::GetHelpId() const { return "ui-feature-forward-proc"; }

std::string CFPGFwdProc::GetTitle() const {
  // The string resource is the fallback when the console offers no formatter.
  if (const IFormatter* names = GetConsoleInterface<IFormatter>())
    return names->GetFeatureKindName(Kind());
  return LoadResString(15350);
}

boost::json::value CFPGFwdProc::GetCfg(bool validate) {
  // The common fields are read first, so their checks are reported ahead of the program's own;
  // cfg.name is also needed below to name the secret.
  const feature::Cfg cfg = GetCommonCfg(validate);
  feature::ProcExporterCfg exp;
  m_exporter->GetValue(exp, validate);
  // Validated for storing: a password in clear goes to the secrets first.
  if (validate && sets::IsClearProcPassword(exp.password))
    KeepPasswordAsSecret(exp, cfg.name,
                         Window() != nullptr ? wxGetTopLevelParent(Window()) : nullptr);
  // Written last, so that the document carries the "%name%" reference put into exp and not the
  // typed password.
  return sets::WriteProcDocument(cfg, exp);
}

void CFPGFwdProc::KeepPasswordAsSecret(feature::ProcExporterCfg& exp,
                                       const std::string& feature_name, wxWindow* owner) {
  CPGIWithSecrets* row = m_exporter->PasswordItem();
  const std::string item = FromWx(row->GetName());
  constexpr char kNotSaved[] = "The password cannot be saved to Secret Strings.";
  IServer* server = GetConsoleInterface<IServer>();
  if (server == nullptr) throw CSetsError{item, kNotSaved};
  // The names already in use are collected for ProcPasswordSecretName, so that the new secret can
  // get a name of its own.
  std::vector<std::string> taken;
  if (auto listed = server->EnumSecrets(false))
    for (auto& entry : *listed) taken.push_back(std::move(entry.first));
  const std::string secret = sets::ProcPasswordSecretName(feature_name, taken);
  const console::Result<void> stored =
      server->AddSecret(secret, "For program feature " + feature_name, exp.password);
  if (!stored)
    throw CSetsError{item, std::string(kNotSaved) + "\r\n\r\n" + stored.error().message()};
  // Only a successful AddSecret leads here; after a failure exp and the row still hold what was
  // typed. A secret named S gives "%S%".
  exp.password = "%" + secret + "%";
  // The row must follow exp, otherwise the next GetCfg would read the clear password again and try
  // to store it once more.
  row->SetValue(ToWx(exp.password));
  if (CPGGrid* grid = Grid()) grid->RefreshProperty(row);
  wxMessageDialog box(owner,
                      ToWx("The password was saved to Secret Strings as " + secret + "."),
                      ToWx(GetTitle()), wxOK | wxICON_INFORMATION);
  box.ShowModal();
}

void CFPGFwdProc::Load(const boost::json::value& document) {
  // Converted before the decision because DecideFeatureLoad takes the kind from the record.
  const feature::ProcCfg record = sets::ReadProcDocument(document);
  // No previous-version form: any other kind is left alone.
  if (sets::DecideFeatureLoad(document, record.cfg.kind, Kind(), {}) !=
      sets::FeatureLoadAction::kApply)
    return;
  // Runs only for kApply; with any other answer the rows on screen stay untouched.
  SetCommon(record.cfg);
  m_exporter->SetValue(record.exp);
}
