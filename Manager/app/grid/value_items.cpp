/*
 * Implements the rows of the settings grids that need more than a plain text box: addresses,
 * ranged numbers, passwords, certificates, paths, multi-line texts, keyword filters and ODBC
 * connection strings. The rows derive from wxWidgets properties and leave most rules about values
 * to functions of the namespace sets, whose results they turn into list entries, colours and
 * editors. A row button comes in through OnInplaceButtonDown, which opens a dialog or popup and
 * then writes the row or reads its list again. Passwords and certificates are tied together:
 * choosing a certificate also writes the row of its key's password. KeepTypedPasswords has to run
 * before the grid's values are read for saving, because it replaces typed passwords with
 * references to stored secrets.
 */
#include "Manager/app/grid/value_items.h"

#include <algorithm>
#include <utility>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/utils.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/dialogs/editor_multiline_dlg.h"
#include "Manager/app/dialogs/odbc_source_dlg.h"
#include "Manager/app/grid/expression_items.h"
#include "Manager/common/console_files.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "features/odbc_catalog.h"

namespace {

// The texts a value shows in its cell: the editor's own text is the value itself.
bool ForDisplay(int flags) { return (flags & (wxPG_EDITABLE_VALUE | wxPG_FULL_VALUE)) == 0; }

// The order of the texts is kept, so position n in the list is texts[n];
// CPGIWithCertificates::IntToValue relies on that to find the chosen entry.
wxPGChoices ChoicesOf(const std::vector<std::string>& texts) {
  wxPGChoices choices;
  for (const std::string& text : texts) choices.Add(ToWx(text));
  return choices;
}

// Lists are replaced in the row's choices directly: wx's SetChoices would also reset the value
// to the default and end the row's selection.
//
// The editor's controls are made anew, for a list read again while the row is selected; after
// the handler of the button that was pressed has returned, as those controls go too.
void RefreshEditorLater(wxPGProperty& row) {
  wxPropertyGrid* grid = row.GetGrid();
  // A row that is in no grid, or is not the selected one, has no open editor to rebuild; it gets
  // the new list when it is next selected.
  if (grid == nullptr || grid->GetSelection() != &row) return;
  // The grid is captured and not the row, so the deferred call never touches a row that was
  // deleted in the meantime.
  grid->CallAfter([grid] { grid->RefreshEditor(); });
}

// The window dialogs of a row are owned by: the grid's top-level parent.
wxWindow* DialogOwner(const wxPGProperty& row) {
  wxPropertyGrid* grid = row.GetGrid();
  // Null while the row is in no grid; the dialog then opens without a parent.
  return grid != nullptr ? wxGetTopLevelParent(grid) : nullptr;
}

// Gives the names without their descriptions. A missing server also gives an empty list, so a
// caller cannot tell "no secrets" from "could not ask".
std::vector<std::string> SecretNames(IServer* server) {
  std::vector<std::string> names;
  if (server == nullptr) return names;
  auto listed = server->EnumSecrets(false);
  if (!listed) return names;  // a failed listing is no secrets, without a message
  for (auto& [name, description] : *listed) names.push_back(std::move(name));
  return names;
}

// Colours the value column (cell 1) of the row. wxNullColour as the colour takes an earlier one
// back. Rows call this from their constructors too, before any grid holds them, which is why the
// background has a system colour to fall back on.
void SetValueColour(wxPGProperty& row, const wxColour& colour) {
  // A cell of its own needs its background too: without one the grid paints it grey.
  wxPropertyGrid* grid = row.GetGrid();
  wxPGCell cell;
  cell.SetFgCol(colour);
  cell.SetBgCol(grid != nullptr ? grid->GetCellBackgroundColour()
                                : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  row.SetCell(1, cell);
}

}  // namespace

// ---- CPropertyGridItemAddress ----

CPropertyGridItemAddress::CPropertyGridItemAddress(const wxString& label, const wxString& name,
                                                   const wxString& value)
    : wxStringProperty(label, name, value) {
  IManager* manager = GetConsoleInterface<IManager>();
  const bool remote = manager != nullptr && manager->IsRemote();
  // The addresses of this machine mean nothing to a remote manager, so they are not even
  // enumerated then and the choices are built from an empty list.
  m_choices.Assign(ChoicesOf(sets::AddressChoices(remote, remote ? std::vector<std::string>()
                                                           : core::EnumLocalAddresses())));
}

// The substitute text goes to the cell alone. The edit box and the full value get the stored text,
// so the substitute can never be read back as the value. CFormatField does the same.
wxString CPropertyGridItemAddress::ValueToString(wxVariant& value, int flags) const {
  const wxString text = wxStringProperty::ValueToString(value, flags);
  return ForDisplay(flags) ? ToWx(sets::AddressDisplayText(FromWx(text))) : text;
}

const wxPGEditor* CPropertyGridItemAddress::DoGetEditorClass() const {
  return wxPGEditor_ComboBox;
}

void CPropertyGridItemAddress::OnValueChanged(const wxString&) {
  CPGNotifyParent(*this, wxString());
}

// ---- CPGINumber ----

CPGINumber::CPGINumber(const wxString& label, const wxString& name, std::int32_t value)
    : wxIntProperty(label, name, value) {}

// Calling OnSetValue by hand puts the value already held through the new range at once; otherwise
// it would stay as it is until the next change.
void CPGINumber::SetRange(std::int32_t min, std::int32_t max) {
  m_range = {min, max, true};
  OnSetValue();
}

// Adds to the suggestions already there and filters no duplicates: 1, 2 followed by 2, 5 lists 1,
// 2, 2, 5. The first number added also turns the row from a text box into a combo box, see
// DoGetEditorClass.
void CPGINumber::AddConstraints(const std::vector<std::int32_t>& numbers) {
  wxPGChoices choices;
  const wxPGChoices& earlier = GetChoices();
  for (unsigned i = 0; i < earlier.GetCount(); ++i) choices.Add(earlier.GetLabel(i));
  for (std::int32_t n : numbers) choices.Add(wxString::Format("%d", n));
  m_choices.Assign(choices);
}

// A row without a value reads as 0, whatever its range.
std::int32_t CPGINumber::GetNumber() const {
  return static_cast<std::int32_t>(GetValue().IsNull() ? 0 : GetValue().GetLong());
}

// No text is refused with an error: it is parsed, put through the range and taken. False means
// that the number is the one already held, so the grid sees no change. The type is tested before
// GetLong because the variant may hold something other than a long.
bool CPGINumber::StringToValue(wxVariant& variant, const wxString& text, int) const {
  const long number = sets::ClampNumber(sets::ParseLeadingInteger(FromWx(text)), m_range);
  if (!variant.IsNull() && variant.GetType() == "long" && variant.GetLong() == number)
    return false;
  variant = number;
  return true;
}

// Every value set passes through here, from code as well as from the editor, so the range holds
// for both. An unspecified value stays unspecified.
void CPGINumber::OnSetValue() {
  wxIntProperty::OnSetValue();
  if (m_value.IsNull()) return;
  long number = 0;
  // A value of another type is converted; one that cannot be converted counts as 0 and then goes
  // through the range like any other number.
  if (m_value.GetType() == "long") number = m_value.GetLong();
  else if (!m_value.Convert(&number)) number = 0;
  // Written to m_value directly, since SetValue would call this method again. Storing a long also
  // keeps the type that StringToValue compares with.
  m_value = static_cast<long>(sets::ClampNumber(number, m_range));
}

const wxPGEditor* CPGINumber::DoGetEditorClass() const {
  return GetChoices().GetCount() > 0 ? wxPGEditor_ComboBox : wxPGEditor_TextCtrl;
}

// ---- CPGIWithSecrets ----

CPGIWithSecrets::CPGIWithSecrets(const wxString& label, const wxString& name,
                                 const wxString& value)
    : wxStringProperty(label, name, value) {}

// The server is kept for later listings. Without one the row falls back to the plain editor,
// because m_offerSecrets also decides the editor class, and RefreshSecrets leaves the list alone.
void CPGIWithSecrets::OfferSecrets(IServer* server) {
  m_server = server;
  m_offerSecrets = server != nullptr;
  RefreshSecrets();
}

void CPGIWithSecrets::RefreshSecrets() {
  if (!m_offerSecrets) return;
  m_choices.Assign(ChoicesOf(sets::SecretReferences(SecretNames(m_server))));
  RefreshEditorLater(*this);
}

std::vector<RowButton> CPGIWithSecrets::GetRowButtons() const {
  return {CommandOpenerButton(1, "\U0001F511", kCmdSecrets)};
}

// The id is the one given in GetRowButtons. The list is read again once the opener returns, so
// secrets added or removed there show up at once.
void CPGIWithSecrets::OnInplaceButtonDown(int id) {
  if (id != 1) return;
  RunCommandOpener(kCmdSecrets);
  RefreshSecrets();
}

// Moves a password typed in clear into the server's secrets and leaves a reference in the row.
// Returns the secret's name, or nothing if the value is no clear password. A failure throws a
// CSetsError carrying the row's name, by which the host can find and select the row, and the typed
// text stays in place.
std::optional<std::string> CPGIWithSecrets::KeepTypedPassword() {
  const std::string typed = m_value.IsNull() ? std::string() : FromWx(m_value.GetString());
  if (!sets::IsClearPassword(typed)) return std::nullopt;
  const std::string item = FromWx(GetName());
  constexpr char kNotSaved[] = "The password cannot be saved to Secret Strings.";
  IServer* server = GetConsoleInterface<IServer>();
  if (server == nullptr) throw CSetsError{item, kNotSaved};
  // Without an owner callback the kind is empty, the row's name stands for the owner, and a row
  // labelled "Password" gets the description "For Password".
  const SecretOwner owner =
      m_secretOwner ? m_secretOwner()
                    : SecretOwner{"", item, "For " + FromWx(GetLabel())};
  std::vector<std::string> taken;
  if (auto listed = server->EnumSecrets(false))
    for (auto& entry : *listed) taken.push_back(std::move(entry.first));
  const std::string secret = sets::PasswordSecretName(owner.kind, owner.owner, taken);
  const console::Result<void> stored = server->AddSecret(secret, owner.description, typed);
  if (!stored)
    throw CSetsError{item, std::string(kNotSaved) + "\r\n\r\n" + stored.error().message()};
  // Done after the store has succeeded, so the row never refers to a secret that was not saved. A
  // secret named abc leaves %abc% in the row. SetValue also runs UpdateMask through OnSetValue,
  // which decides anew about the masking.
  SetValue(ToWx("%" + secret + "%"));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
  RefreshSecrets();
  return secret;
}

namespace {

// Every row under `parent`, depth first: also the children of rows that are no category (a
// listener's TLS rows), which the grid's iterators pass over.
void KeepTypedPasswordsUnder(wxPGProperty& parent, std::vector<std::string>& names) {
  for (unsigned i = 0; i < parent.GetChildCount(); ++i) {
    wxPGProperty* child = parent.Item(i);
    if (auto* row = dynamic_cast<CPGIWithSecrets*>(child))
      if (std::optional<std::string> kept = row->KeepTypedPassword()) names.push_back(*kept);
    KeepTypedPasswordsUnder(*child, names);
  }
}

}  // namespace

// Returns the names of the secrets made, in row order, for TellPasswordsKept. A CSetsError from a
// row ends the walk: if the second of three rows throws, the first already holds its reference and
// the third has not been looked at.
std::vector<std::string> KeepTypedPasswords(wxPropertyGrid& grid) {
  // Text still in the open editor is not yet the row's value; without this a password just typed
  // would be missed.
  grid.CommitChangesFromEditor();
  std::vector<std::string> names;
  if (wxPGProperty* root = grid.GetRoot()) KeepTypedPasswordsUnder(*root, names);
  return names;
}

// Walks the rows in the same order as KeepTypedPasswords and changes none. The pointers belong to
// the grid and end with its rows, so they must not be kept across a reload.
std::vector<CPGIWithSecrets*> PasswordRows(wxPropertyGrid& grid) {
  std::vector<CPGIWithSecrets*> rows;
  // A std::function because the lambda calls itself.
  const std::function<void(wxPGProperty&)> walk = [&](wxPGProperty& parent) {
    for (unsigned i = 0; i < parent.GetChildCount(); ++i) {
      wxPGProperty* child = parent.Item(i);
      if (auto* row = dynamic_cast<CPGIWithSecrets*>(child)) rows.push_back(row);
      walk(*child);
    }
  };
  if (wxPGProperty* root = grid.GetRoot()) walk(*root);
  return rows;
}

// Shows one box with a line for each name, and none at all when no password was moved.
void TellPasswordsKept(wxWindow* owner, const wxString& caption,
                       const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += "\n";
    text += "The password was saved to Secret Strings as " + name + ".";
  }
  wxMessageDialog box(owner, ToWx(text), caption, wxOK | wxICON_INFORMATION);
  box.ShowModal();
}

// Stays in force for the rest of the row's life; the value already held is judged at once, later
// ones in OnSetValue.
void CPGIWithSecrets::MaskTypedPassword() {
  m_maskTyped = true;
  UpdateMask();
}

void CPGIWithSecrets::OnSetValue() {
  wxStringProperty::OnSetValue();
  UpdateMask();
}

// An empty value and a secret reference stay readable, and other text is masked if masking was
// asked for. The flag is cleared as well as set, so a row whose password became a reference turns
// readable again.
void CPGIWithSecrets::UpdateMask() {
  const std::string text = m_value.IsNull() ? std::string() : FromWx(m_value.GetString());
  // wx shows a password row's text as "*" and edits it in a masked text box.
  ChangeFlag(wxPG_PROP_PASSWORD,
             m_maskTyped && !text.empty() && !sets::IsSecretReference(text));
}

const wxPGEditor* CPGIWithSecrets::DoGetEditorClass() const {
  // While the row's editor is open, the class that made it. A password typed into the list's
  // box turns the row into a password row once it is taken (Tab, Enter, a click elsewhere),
  // and the grid hands the editor it has open to the class the row names at every focus
  // change, key and refresh: the list's editor read and written as a text box's crashed. A
  // list's box shows bullets as well (HidesTypedText); the next editor opened follows the
  // value.
  const wxPropertyGrid* grid = GetGrid();
  // Being selected is not enough: a selected row without a control has no editor open yet, and its
  // class may still be chosen afresh.
  const bool open = grid != nullptr && grid->GetSelection() == this &&
                    (grid->GetEditorControl() != nullptr ||
                     grid->GetEditorControlSecondary() != nullptr);
  if (open && m_editorInUse != nullptr) return m_editorInUse;
  // A typed password is edited in a password box, not in the list's box.
  m_editorInUse = HasFlag(wxPG_PROP_PASSWORD) || !m_offerSecrets ? RowButtonsEditor()
                                                                  : RowButtonsComboEditor();
  return m_editorInUse;
}

// ---- CPGIWithCertificates ----

CPGIWithCertificates::CPGIWithCertificates(const wxString& label, const wxString& name,
                                           IServer* server, bool required, bool ca)
    : wxStringProperty(label, name, wxString()), m_server(server), m_required(required),
      m_ca(ca) {
  RefreshList();
}

// False means that the listing could not be had, which is different from a server without
// certificates (true and an empty list). `out` is untouched on false.
bool CPGIWithCertificates::List(std::vector<core::CertificateInfo>& out) const {
  if (m_server == nullptr) return false;
  auto listed = m_server->EnumCertificates();
  if (!listed) return false;
  out = std::move(*listed);
  return true;
}

// Null for `listed` stands for a failed listing. m_entries and the row's choices are set together
// and must keep the same order, as IntToValue takes a position in one for a position in the other.
void CPGIWithCertificates::ApplyChoices(const std::vector<core::CertificateInfo>* listed) {
  const sets::CertificateChoices choices = sets::ListCertificateChoices(listed, m_required, m_ca);
  m_entries = choices.entries;
  m_dropDown = choices.drop_down;
  m_choices.Assign(ChoicesOf(m_entries));
  SetValueColour(*this, choices.red ? *wxRED : wxNullColour);
  RefreshEditorLater(*this);
}

// Renews the entries and the colour but leaves the chosen name alone; Reselect also checks the
// name.
void CPGIWithCertificates::RefreshList() {
  std::vector<core::CertificateInfo> listed;
  const bool ok = List(listed);
  ApplyChoices(ok ? &listed : nullptr);
}

// Sets the remembered name and the row's value together. The bound name and the password row are
// not written here.
void CPGIWithCertificates::SetCurrentName(const std::string& name) {
  m_current = name;
  SetValue(ToWx(name));
}

// Brings the row in line with the server's present certificates. The name may come out different
// from before, so the value, the bound name and the key's password are all written again, in that
// order; UpdatePassword works from the new m_current.
void CPGIWithCertificates::Reselect() {
  // One listing serves both the entries and the check of the chosen name.
  std::vector<core::CertificateInfo> listed;
  const bool ok = List(listed);
  ApplyChoices(ok ? &listed : nullptr);
  m_current = sets::ReselectCertificate(m_current, ok ? &listed : nullptr, m_ca);
  SetValue(ToWx(m_current));
  if (m_boundName != nullptr) *m_boundName = m_current;
  UpdatePassword();
}

// Writes the password row that belongs to the chosen certificate, with the secrets listed afresh.
// No certificate clears the password.
void CPGIWithCertificates::UpdatePassword() {
  if (m_keyPassword == nullptr || m_suppressUpdates) return;
  const std::string reference =
      m_current.empty() ? std::string() : sets::PasswordReference(m_current, SecretNames(m_server));
  m_keyPassword->SetValue(ToWx(reference));
}

wxString CPGIWithCertificates::ValueToString(wxVariant& value, int flags) const {
  const wxString text = wxStringProperty::ValueToString(value, flags);
  if (!ForDisplay(flags)) return text;
  return ToWx(sets::CertificateDisplayText(FromWx(text), m_required, m_entries.size()));
}

// `number` is the position in the list. With three entries 0 to 2 are valid, while -1 (nothing
// selected) and 3 are refused. False is also the answer when the entry is already the value, so no
// change is reported.
bool CPGIWithCertificates::IntToValue(wxVariant& variant, int number, int) const {
  if (number < 0 || number >= static_cast<int>(m_entries.size())) return false;
  const wxString chosen = ToWx(m_entries[static_cast<std::size_t>(number)]);
  if (!variant.IsNull() && variant.GetString() == chosen) return false;
  variant = chosen;
  return true;
}

const wxPGEditor* CPGIWithCertificates::DoGetEditorClass() const {
  // A fixed list even when it is empty: a certificate is chosen, never typed.
  return RowButtonsChoiceEditor();
}

void CPGIWithCertificates::OnValueChanged(const wxString&) {
  // Kept up to date even while updates are suppressed; the suppression stops just the writes to
  // the bound name and the password row.
  m_current = FromWx(GetValue().GetString());
  if (m_suppressUpdates) return;
  if (m_boundName != nullptr) *m_boundName = m_current;
  UpdatePassword();
}

std::vector<RowButton> CPGIWithCertificates::GetRowButtons() const {
  return {CommandOpenerButton(1, "\U0001F3C5", kCmdCertificates)};
}

void CPGIWithCertificates::OnInplaceButtonDown(int id) {
  if (id != 1) return;
  RunCommandOpener(kCmdCertificates);
  // Reselect and not just RefreshList: the chosen certificate itself may have been removed while
  // the certificates were open.
  Reselect();
}

// ---- CPropertyGridItemFile / CPropertyGridItemFolder ----

CPropertyGridItemFile::CPropertyGridItemFile(const wxString& label, const wxString& name,
                                             const wxString& value, bool save, bool with_button)
    : wxStringProperty(label, name, value), m_save(save), m_withButton(with_button) {}

// A read-only row still returns its button, with the last field false; OnInplaceButtonDown checks
// the flag again for itself.
std::vector<RowButton> CPropertyGridItemFile::GetRowButtons() const {
  if (!m_withButton) return {};
  return {RowButton{1, "...", false, !HasFlag(wxPG_PROP_READONLY)}};
}

void CPropertyGridItemFile::OnInplaceButtonDown(int id) {
  if (id != 1 || HasFlag(wxPG_PROP_READONLY)) return;
  // The row takes a path and neither opens nor writes the file, so the style asks for no overwrite
  // prompt and does not demand that the file exists.
  const long style = m_save ? wxFD_SAVE : wxFD_OPEN;
  // The current value proposed: its folder opened, its name filled in.
  const wxFileName current(GetValue().GetString());
  wxFileDialog dialog(DialogOwner(*this), wxFileSelectorPromptStr, current.GetPath(),
                      current.GetFullName(), wxFileSelectorDefaultWildcardStr, style);
  if (dialog.ShowModal() != wxID_OK) return;
  SetValue(dialog.GetPath());
}

CPropertyGridItemFolder::CPropertyGridItemFolder(const wxString& label, const wxString& name,
                                                 const wxString& value, bool with_button)
    : wxStringProperty(label, name, value), m_withButton(with_button) {}

std::vector<RowButton> CPropertyGridItemFolder::GetRowButtons() const {
  if (!m_withButton) return {};
  return {RowButton{1, "...", false, !HasFlag(wxPG_PROP_READONLY)}};
}

// Starts in the folder the row holds; cancelling leaves the value alone. The style lacks
// wxDD_DIR_MUST_EXIST, so a new folder can be made in the dialog.
void CPropertyGridItemFolder::OnInplaceButtonDown(int id) {
  if (id != 1 || HasFlag(wxPG_PROP_READONLY)) return;
  wxPropertyGrid* grid = GetGrid();
  wxDirDialog dialog(grid != nullptr ? grid->GetParent() : nullptr, wxDirSelectorPromptStr,
                     GetValue().GetString(), wxDD_DEFAULT_STYLE);
  if (dialog.ShowModal() != wxID_OK) return;
  SetValue(dialog.GetPath());
}

// ---- CPGIMultilineEditor ----

CPGIMultilineEditor::CPGIMultilineEditor(const wxString& label, const wxString& name,
                                         const wxString& value)
    : wxStringProperty(label, name, value) {}

wxString CPGIMultilineEditor::ValueToString(wxVariant& value, int flags) const {
  const wxString text = wxStringProperty::ValueToString(value, flags);
  // The grid and the row's text box mark each line break with one sign: "\r\n" as "\n".
  return (flags & wxPG_FULL_VALUE) ? text : ToWxLines(FromWx(text));
}

// A limit of 0 means no limit. The text is counted as shown, where a line break is one character:
// with a limit of 5, "ab\ncdef" is cut to "ab\ncd", although its stored form with "\r\n" has 6
// characters.
wxString CPGIMultilineEditor::Limited(const wxString& shown) const {
  if (m_lengthLimit == 0 || shown.length() <= static_cast<size_t>(m_lengthLimit)) return shown;
  return shown.Left(static_cast<size_t>(m_lengthLimit));
}

bool CPGIMultilineEditor::StringToValue(wxVariant& variant, const wxString& text, int) const {
  // Cut first, line breaks converted afterwards. The other way round each break would count as two
  // characters and a cut could fall between "\r" and "\n".
  const wxString lines = ToWx(sets::LinesFromControl(FromWx(Limited(text))));
  if (!variant.IsNull() && variant.GetString() == lines) return false;
  variant = lines;
  return true;
}

std::vector<RowButton> CPGIMultilineEditor::GetRowButtons() const {
  return {RowButton{kEditorButton, " \u25A4 Editor... ", false, !HasFlag(wxPG_PROP_READONLY)}};
}

void CPGIMultilineEditor::OnInplaceButtonDown(int id) {
  if (id == kEditorButton) OpenEditor();
}

void CPGIMultilineEditor::OpenEditor() {
  if (HasFlag(wxPG_PROP_READONLY)) return;
  const std::string title = m_editorTitle.empty() ? FromWx(GetLabel()) : m_editorTitle;
  CEditorMultilineDlg dialog(DialogOwner(*this), title);
  dialog.m_key = m_editorHelpId;
  dialog.m_text = FromWx(GetValue().GetString());
  // 1 is the result that accepts the text; any other leaves the row as it was.
  if (dialog.DoModal() != 1) return;
  // The editor gives its lines back with "\n"; stored texts keep "\r\n".
  SetValue(ToWx(sets::LinesFromControl(FromWx(Limited(ToWx(dialog.m_text))))));
  // SetValue raises no change event in the grid, so a parent row that has the hooks is told here,
  // with its own composed value. A parent without them is passed over.
  if (wxPGProperty* parent = GetParent())
    if (auto* hooks = dynamic_cast<CPGItemHooks*>(parent))
      hooks->OnValueChanged(parent->GetValueAsString());
}

// ---- CFormatField ----

wxString CFormatField::ValueToString(wxVariant& value, int flags) const {
  const wxString text = wxStringProperty::ValueToString(value, flags);
  return ForDisplay(flags) ? ToWx(sets::FormatFieldDisplayText(FromWx(text))) : text;
}

// ---- CFilterSeverity ----

CFilterSeverity::CFilterSeverity(const wxString& label, const wxString& name,
                                 wxPGChoices& choices, int value)
    : wxEnumProperty(label, name, choices, value) {
  // While the base constructor sets the value, the override of OnSetValue below is not yet in
  // effect, so the first colour has to be set here.
  UpdateColour();
}

void CFilterSeverity::OnSetValue() {
  wxEnumProperty::OnSetValue();
  UpdateColour();
}

void CFilterSeverity::OnValueChanged(const wxString&) {
  CPGNotifyParent(*this, wxString());
  UpdateColour();
}

// A row without a value is judged as 7. An active filter is shown in blue; otherwise the null
// colour takes the blue away again.
void CFilterSeverity::UpdateColour() {
  const long value = GetValue().IsNull() ? 7 : GetValue().GetLong();
  SetValueColour(*this, sets::SeverityFilterActive(value) ? wxColour(0, 0, 255) : wxNullColour);
}

// ---- CPropertyGridItemKeywordFilter ----

// ---- CKeywordLinesBox ----

CKeywordLinesBox::CKeywordLinesBox(wxPropertyGrid* grid, CPropertyGridItemKeywordFilter* row)
    : wxPopupTransientWindow(grid, wxBORDER_SIMPLE), m_grid(grid), m_name(row->GetName()) {
  // The text control is filled from the stored value, not from the joined text in the cell.
  // Without wrapping, a long keyword cannot be mistaken for two lines.
  m_lines = new wxTextCtrl(this, wxID_ANY, ToWxLines(FromWx(row->GetValue().GetString())),
                           wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_DONTWRAP);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_lines, 1, wxEXPAND);
  SetSizer(sizer);
  // On the box itself, which the key reaches from the lines, or from the dialog's key filter
  // while the focus stayed in the dialog.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Other keys are skipped, so that they still reach the text control.
    if (event.GetKeyCode() != WXK_ESCAPE) return event.Skip();
    // Must be set before the dismissal, which leads to OnDismiss, where the flag decides whether
    // the lines are dropped.
    m_cancelled = true;
    DismissAndNotify();
  });
}

// Closes the box the way a click outside it does, so OnDismiss takes the lines over.
void CKeywordLinesBox::Finish() { DismissAndNotify(); }

void CKeywordLinesBox::OnDismiss() {
  // Destruction is put off until the current event is done, as this runs inside the window's own
  // handling. The box thus deletes itself on both ways out, cancelled or not.
  CallAfter([this] { Destroy(); });
  if (m_cancelled) return;
  const wxString lines = ToWx(sets::LinesFromControl(FromWx(m_lines->GetValue())));
  // The row is found again by name: the grid may have been reloaded meanwhile.
  wxPGProperty* row = m_grid->GetPropertyByName(m_name);
  // ChangePropertyValue acts like an edit by the user and raises the grid's change events, which
  // SetValue would not. Unchanged lines raise none.
  if (row != nullptr && row->GetValue().GetString() != lines) m_grid->ChangePropertyValue(row, lines);
}

// Null without a grid or for a read-only row. The box returned destroys itself when dismissed, so
// the pointer must not be used after that.
CKeywordLinesBox* CPropertyGridItemKeywordFilter::OpenLinesEditor() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || HasFlag(wxPG_PROP_READONLY)) return nullptr;
  auto* popup = new CKeywordLinesBox(grid, this);
  const wxRect cell = grid->GetPropertyRect(this, this);
  const int x = grid->GetSplitterPosition();
  const wxPoint below = grid->ClientToScreen(wxPoint(x, cell.GetBottom() + 1));
  // The box starts at the splitter, under the value column, and is as wide as that column but at
  // least 200 DIPs: a 500 pixel row with the splitter at 350 leaves 150, which becomes 200 at
  // normal scaling.
  popup->SetSize(below.x, below.y, std::max(cell.GetWidth() - x, grid->FromDIP(200)),
                 grid->FromDIP(110));
  popup->Layout();
  popup->Popup(popup->Lines());
  return popup;
}

wxString CPropertyGridItemKeywordFilter::ValueToString(wxVariant& value, int flags) const {
  const wxString text = wxStringProperty::ValueToString(value, flags);
  // The editor's text is the joined line too, unlike in most rows; just the full value is the
  // stored text. StringToValue therefore has to undo the joining.
  if (flags & wxPG_FULL_VALUE) return text;
  return ToWx(sets::KeywordFilterDisplayText(FromWx(text)));
}

bool CPropertyGridItemKeywordFilter::StringToValue(wxVariant& variant, const wxString& text,
                                                   int) const {
  // The line shows the keywords joined by "; ": an unchanged line keeps the value as it is.
  wxVariant current = GetValue();
  // Without this test, merely leaving the editor would split a keyword that itself contains "; ".
  if (text == ValueToString(current, wxPG_EDITABLE_VALUE)) return false;
  wxString lines = text;
  // "a; b; c" is stored as three lines. A semicolon without a following space splits nothing, so
  // "a;b" stays one keyword.
  lines.Replace("; ", "\r\n");
  if (!variant.IsNull() && variant.GetString() == lines) return false;
  variant = lines;
  return true;
}

std::vector<RowButton> CPropertyGridItemKeywordFilter::GetRowButtons() const {
  return {RowButton{kEditButton, "\u25BE", false, !HasFlag(wxPG_PROP_READONLY)}};
}

void CPropertyGridItemKeywordFilter::OnInplaceButtonDown(int id) {
  if (id == kEditButton) OpenLinesEditor();
}

void CPropertyGridItemKeywordFilter::OnValueChanged(const wxString&) {
  CPGNotifyParent(*this, wxString());
}

const wxPGEditor* CPropertyGridItemKeywordFilter::DoGetEditorClass() const {
  return RowButtonsEditor();
}

// ---- CPGIConnString ----

std::vector<RowButton> CPGIConnString::GetRowButtons() const {
  return {{kBuildButton, "..."}};
}

void CPGIConnString::OnInplaceButtonDown(int id) {
  if (id == kBuildButton) BuildConnectionString();
}

bool CPGIConnString::OnDoubleClick() {
  // A read-only row takes the click for itself: no builder, no editing.
  if (!HasFlag(wxPG_PROP_READONLY)) BuildConnectionString();
  return true;
}

void CPGIConnString::OnValueChanged(const wxString&) { CPGNotifyParent(*this, wxString()); }

const wxPGEditor* CPGIConnString::DoGetEditorClass() const { return RowButtonsEditor(); }

// Lets the user pick an ODBC source, composes a connection string from the pick and tries it; the
// row changes only after a successful connection. Cancelling, an empty string and a failed attempt
// each leave the old value.
void CPGIConnString::BuildConnectionString() {
  wxWindow* owner = RowOwnerWindow(*this);
  IManager* manager = GetConsoleInterface<IManager>();
  if (manager == nullptr || !manager->IsLocal()) {
    wxMessageDialog info(owner, ToWxLines(LoadResString(15271)), ToWx(LoadResString(15270)),
                         wxOK | wxICON_INFORMATION);
    info.ShowModal();
    return;
  }
  // Tested after the manager, so the button of a read-only row still explains why there is no
  // builder for a manager that is not local. OnDoubleClick tests the flag beforehand and stays
  // silent.
  if (HasFlag(wxPG_PROP_READONLY)) return;
  sets::OdbcPick pick;
  {
    feature::OdbcCatalog catalog;
    {
      // The inner block ends the busy cursor before the picker opens; the outer one destroys the
      // picker before the connection is tried.
      wxBusyCursor listing;
      catalog = feature::ListOdbcCatalog();
    }
    COdbcSourceDlg picker(owner, std::move(catalog));
    if (picker.ShowModal() != wxID_OK) return;
    pick = picker.Pick();
  }
  const std::string tried = sets::ComposeOdbcConnectionString(pick);
  if (tried.empty()) return;
  feature::OdbcConnectAnswer answer;
  {
    wxBusyCursor connecting;
    answer = feature::TryOdbcConnection(tried);
  }
  if (!answer.connected) {
    CErrMessageDlg err(LoadResString(15257), owner);
    err.Message = answer.diagnostic;
    err.SupportKeyword = "BRD_ERR_ODBC_CONNECT";
    err.DoModal();
    return;
  }
  // The string from the answer is stored, not the one that was tried.
  SetValue(ToWx(answer.connection_string));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
  // SetValue does not go through OnValueChanged, so the parent is told here in the same way.
  CPGNotifyParent(*this, wxString());
}
