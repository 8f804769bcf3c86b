/*
 * Edits the syslog archive settings as one grid category whose first row, the mode, decides
 * whether the other rows are visible. Values travel from the document into m_config, from there as
 * sets::ArchiveRows into the grid through Fill, and back the same way through Rows when the page
 * is saved. The page keeps the whole supervisor section in m_config and replaces only its archive
 * part. Create must come before Load and Save, since both use the category it makes.
 */
#include "Manager/app/server/sets_storage.h"

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/cert_property_items.h"
#include "Manager/app/grid/sets_entry_list.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr int kStorageGridId = 4950;
// Serves as the mode row's label, as the text OnValueChanged compares with and as the title of the
// warning box. The label and the comparison must stay the same text, or a change of mode would go
// unnoticed.
constexpr char kModeCaption[] = "Synchronize archive";

wxPGProperty* ArchiveRowHelp(wxPGProperty* row, const char* help) {
  row->SetHelpString(ToWx(help));
  return row;
}

// The row's own text: the shown text may differ (line breaks, hidden passwords).
}  // namespace

CStorageArchive::CStorageArchive(const wxString& label, const wxString& name)
    : wxPropertyCategory(label, name) {}

// The order of the rows matters: ApplyVisibility takes child 0 to be the mode row and hides what
// follows it. Rows that belong to the command are appended under the command row, so that one must
// be in the grid before them.
void CStorageArchive::AddChildItems(bool local) {
  wxPropertyGrid* grid = GetGrid();
  IServer* server = GetConsoleInterface<IServer>();

  wxPGChoices modes;
  modes.Add("Disabled", sets::kArchiveDisabled);
  modes.Add("Daily", sets::kArchiveDaily);
  modes.Add("Hourly", sets::kArchiveHourly);
  // Starts as Disabled; Fill puts in the configured mode later.
  mode = new CPropertyGridItemEnumWithNotif(kModeCaption, "mode", modes, sets::kArchiveDisabled);
  grid->AppendIn(this, ArchiveRowHelp(mode, "Enables daily or hourly archiving of the syslog "
                                            "storage files."));

  location = grid->AppendIn(
      this, ArchiveRowHelp(new CPropertyGridItemFolder("Archive location", "location", {}, local),
                     "Path to the directory where the storage archive is located."));
  password = new CPGIWithSecrets("Protect files with password", "password");
  grid->AppendIn(this, ArchiveRowHelp(password,
                                "(Optional) Password for encrypting storage archives. Use a "
                                "secret string (%EXAMPLE%) instead of an actual password."));
  password->OfferSecrets(server);
  password->MaskTypedPassword();
  // The page has a single archive, so the owner is a fixed name and needs nothing from the rows.
  // The command account's password below uses a different name, which keeps the two secrets apart.
  password->SetSecretOwner([] {
    return CPGIWithSecrets::SecretOwner{"ARCHIVE", "", "For the syslog archive's files"};
  });
  // The constructor gives the starting value of 365 days, SetRange limits the row to 1 to 36500,
  // and the constraints name a few common periods within that range.
  keep_days = new CPGINumber("Keep archive files for (days)", "keep_days", 365);
  keep_days->SetRange(1, 36500);
  keep_days->AddConstraints({30, 180, 365, 3650});
  grid->AppendIn(this, ArchiveRowHelp(keep_days,
                                "Archived data files older than the set number of days will be "
                                "deleted."));
  command = grid->AppendIn(
      this, ArchiveRowHelp(new wxStringProperty("Execute command after syncing", "command"),
                     "(Optional) Command line run after each archive sync. Use {ARCHIVE_DIR} for "
                     "the archive folder, for example to upload to cloud storage."));

  work_folder = grid->AppendIn(
      command, ArchiveRowHelp(new CPropertyGridItemFolder("Work folder", "work_folder", {}, local),
                        "Working folder for the process."));
  run_as = grid->AppendIn(
      command, ArchiveRowHelp(new wxStringProperty("Run as", "run_as"),
                        "Local account that runs the command: a user name, or DOMAIN\\user or "
                        "user@domain for a directory account. Leave empty to run as the server "
                        "service account."));
  account_password = new CPGIWithSecrets("Password", "account_password");
  grid->AppendIn(command, ArchiveRowHelp(account_password,
                                   "Password for the account that runs the command. Use a secret "
                                   "string (%EXAMPLE%) instead of an actual password."));
  account_password->OfferSecrets(server);
  account_password->MaskTypedPassword();
  account_password->SetSecretOwner([] {
    return CPGIWithSecrets::SecretOwner{"ARCHIVE_ACCOUNT", "",
                                        "For the account of the syslog archive's command"};
  });
  // Counted in seconds: it starts at one minute and may go up to 86400, which is one day.
  command_timeout = new CPGINumber("Command timeout", "timeout", 60);
  command_timeout->SetRange(1, 86400);
  command_timeout->AddConstraints({30, 60, 300, 600});
  grid->AppendIn(command, ArchiveRowHelp(command_timeout,
                                   "Seconds to wait for the command to finish. The process is "
                                   "stopped if it runs longer."));
}

// A row without a value counts as Disabled, so callers get a usable mode and the null variant is
// not converted.
std::int32_t CStorageArchive::Mode() const {
  const wxVariant value = mode->GetValue();
  return value.IsNull() ? sets::kArchiveDisabled : static_cast<std::int32_t>(value.GetLong());
}

void CStorageArchive::Fill(const sets::ArchiveRows& rows) {
  mode->SetValue(static_cast<long>(rows.mode));
  // The loaded mode becomes the tracker's starting point. With Daily loaded, a user's switch to
  // Hourly is then judged against Daily and not against what the page showed before.
  m_tracker.previous = rows.mode;
  location->SetValue(ToWx(rows.location));
  password->SetValue(ToWx(rows.password));
  keep_days->SetValue(static_cast<long>(rows.keep_days));
  command->SetValue(ToWx(rows.command));
  work_folder->SetValue(ToWx(rows.work_folder));
  run_as->SetValue(ToWx(rows.run_as));
  account_password->SetValue(ToWx(rows.account_password));
  command_timeout->SetValue(static_cast<long>(rows.command_timeout));
  // Setting values from code is not a user's choice and does not bring OnValueChanged, so the
  // visibility is brought up to date here.
  ApplyVisibility();
}

// Reads the rows as they stand, hidden ones included, so the location and the other settings
// survive a save made while archiving is off. Text still in an open editor is missing unless the
// caller commits it first, as Save does.
sets::ArchiveRows CStorageArchive::Rows() const {
  sets::ArchiveRows rows;
  rows.mode = Mode();
  rows.location = ListRowText(location);
  rows.password = ListRowText(password);
  rows.keep_days = keep_days->GetNumber();
  rows.command = ListRowText(command);
  rows.work_folder = ListRowText(work_folder);
  rows.run_as = ListRowText(run_as);
  rows.account_password = ListRowText(account_password);
  rows.command_timeout = command_timeout->GetNumber();
  return rows;
}

void CStorageArchive::ApplyVisibility() {
  const bool on = Mode() != sets::kArchiveDisabled;
  // Starts at 1 to keep the mode row in view, as the user could not turn archiving on again
  // without it. The direct children after it are location, password, days and command; hiding the
  // command row hides the rows under it too.
  for (unsigned i = 1; i < GetChildCount(); ++i) Item(i)->Hide(!on);
}

// Called with the label of the changed row; labels other than the mode's are ignored. Choose
// compares the new mode with the previous one and tells whether the warning is due. The box only
// informs: it has just an OK button, and the new mode stays.
void CStorageArchive::OnValueChanged(const wxString& text) {
  if (text != kModeCaption) return;
  if (m_tracker.Choose(Mode())) {
    wxWindow* grid = GetGrid();
    wxMessageDialog box(grid != nullptr ? wxGetTopLevelParent(grid) : nullptr,
                        ToWx(sets::kArchiveModeWarning), kModeCaption, wxOK | wxICON_WARNING);
    box.ShowModal();
  }
  ApplyVisibility();
}

void CSetsStorage::Create(wxWindow* parent) {
  CreateGrid(parent, kStorageGridId, "Syslog Archive",
             "Configuration of the syslog storage archive.", 0.4);
  m_archive = new CStorageArchive("Storage Archive (Storage Copy)", "archive");
  m_archive->SetHelpString(
      "The archive is a periodically synchronized backup copy of the syslog storage. "
      "Compression provides up to 10x longer retention for the same size. The storage archive "
      "can also be located on a remote disk.");
  // The category has to be in the grid before AddChildItems, which reaches the grid through
  // GetGrid(). The grid owns it from here on, and m_archive is a plain pointer to it.
  Grid()->Append(m_archive);
  IManager* manager = GetConsoleInterface<IManager>();
  // Without a manager interface the server counts as remote, so the folder rows get no browse
  // buttons.
  m_archive->AddChildItems(manager != nullptr && manager->IsLocal());
  Grid()->Expand(m_archive);
  // Shows the values of a default m_config, so the rows and their visibility agree even before
  // Load.
  m_archive->Fill(sets::ArchiveRowsFrom(m_config.archive));
}

void CSetsStorage::Load(const boost::json::value& document) {
  sets::LoadSupervisorSection(document, m_config);
  m_archive->Fill(sets::ArchiveRowsFrom(m_config.archive));
  Grid()->RefreshGrid();
}

// Commits the open editor, reads the rows, checks them if asked, and only then changes m_config
// and the document. A failed check throws with the location row's name and leaves both untouched.
void CSetsStorage::Save(boost::json::value& document, bool validate) {
  Grid()->CommitChangesFromEditor();
  const sets::ArchiveRows rows = m_archive->Rows();
  if (validate) {
    if (auto error = sets::CheckArchiveRows(rows))
      throw CSetsError{FromWx(m_archive->location->GetName()), *error};
  }
  sets::StoreArchiveRows(rows, m_config.archive);
  // Writes from the whole m_config, so supervisor settings read by Load but not shown on this page
  // are carried along.
  sets::StoreSupervisorSection(document, m_config);
}
