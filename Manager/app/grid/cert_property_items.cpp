/*
 * Turns the password, host name and alternative names of a certificate into property rows and
 * reads them back as plain values. An edit of an alternative name's type or value child reaches
 * the row through OnValueChanged, which updates its caption and shown text; the list reads its
 * rows only when asked for entries, and the first bad one throws. Rows rely on their grid for
 * captions, fonts and refreshes, so the list must be in a grid before entries are added. Removal
 * is put off until the button event has ended.
 */
#include "Manager/app/grid/cert_property_items.h"

#include <arpa/inet.h>

#include <exception>
#include <string>

#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/cert_candidates.h"

namespace {

const char* const kSanListCaption = "SAN: Subject Alternative Names";
const char* const kSanHelp = "DNS hostnames and IP addresses the certificate is valid for.";

wxPGChoices CertChoicesOf(const std::vector<std::string>& texts) {
  wxPGChoices choices;
  // Choices added without a value get their position as value: 0, 1, 2 and so on.
  for (const std::string& text : texts) choices.Add(ToWx(text));
  return choices;
}

// The window message boxes of a row belong to: the grid's dialog.
wxWindow* CertRowOwner(const wxPGProperty& row) {
  wxPropertyGrid* grid = row.GetGrid();
  return grid != nullptr ? wxGetTopLevelParent(grid) : nullptr;
}

void SetCertRowLabel(wxPGProperty& row, const wxString& label) {
  // A row that is still being constructed has no grid yet, so its label is set directly.
  if (wxPropertyGrid* grid = row.GetGrid())
    grid->SetPropertyLabel(&row, label);
  else
    row.SetLabel(label);
}

// wx hands a parent's caption look down to the rows added under it: the list's rows and their
// children get the grid's plain look back once they are in the grid.
void SetCertPlainCaptions(wxPropertyGrid& grid, wxPGProperty& row) {
  // Column 0 is the caption. The recursion also reaches the Type and Value rows, which took over
  // the bold look as well.
  row.SetCell(0, grid.GetPropertyDefaultCell());
  for (unsigned i = 0; i < row.GetChildCount(); ++i) SetCertPlainCaptions(grid, *row.Item(i));
}

// The text of a text or editable drop-down row, also while the row is not in a grid (wx's
// GetValueAsString needs one). An editable drop-down keeps a text that is one of its choices as
// that choice's number.
wxString CertRowText(const wxPGProperty& row) {
  const wxVariant value = row.GetValue();
  if (value.IsNull()) return {};
  if (value.GetType() == "long") {
    const wxPGChoices& choices = row.GetChoices();
    // With the choices "a" and "b", a stored 1 reads as "b". A number that matches no choice reads
    // as empty text.
    const int index = choices.Index(static_cast<int>(value.GetLong()));
    return index >= 0 ? choices.GetLabel(static_cast<unsigned>(index)) : wxString();
  }
  return value.GetString();
}

bool IsIpAddressText(const std::string& text) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, text.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace

// ---- CPGIKeyPassword ----

CPGIKeyPassword::CPGIKeyPassword(const wxString& label, const wxString& name,
                                 const wxString& value)
    : CPGIWithButtons<wxStringProperty>(label, name, value) {
  // Shown as "*" in the grid, typed into a password box.
  ChangeFlag(wxPG_PROP_PASSWORD, true);
}

std::string CPGIKeyPassword::GetPassword() const {
  return FromWx(GetValue().GetString());
}

std::vector<RowButton> CPGIKeyPassword::GetRowButtons() const {
  return {{kGenerateButton, "Generate Random", false, true}};
}

void CPGIKeyPassword::OnInplaceButtonDown(int id) {
  if (id != kGenerateButton) return;
  std::string password;
  try {
    password = source_ ? source_() : core::GenerateRandomPassword();
  } catch (const std::exception& e) {
    // The box takes its title from the dialog that holds the grid; the fixed name serves a row
    // outside a grid.
    wxWindow* owner = CertRowOwner(*this);
    const wxString caption = owner != nullptr ? owner->GetLabel() : wxString("Brindle Manager");
    wxMessageDialog box(owner, ToWxLines(e.what()), caption, wxOK | wxICON_ERROR);
    box.ShowModal();
    return;
  }
  const wxString text = ToWx(password);
  SetValue(text);
  if (companion_ != nullptr) companion_->SetValue(text);
  if (wxPropertyGrid* grid = GetGrid()) {
    // SetValue on a row does not update the display, so both changed rows are refreshed by hand.
    grid->RefreshProperty(this);
    if (companion_ != nullptr) grid->RefreshProperty(companion_);
  }
}

// ---- CPGIHostName ----

CPGIHostName::CPGIHostName(const wxString& label, const wxString& name, const wxString& value)
    : wxEditEnumProperty(label, name, wxArrayString(), wxArrayInt(), value) {
  SetChoices(CertChoicesOf(core::GetHostNameCandidates()));
  // SetChoices clears the row's value, so the initial one is set again afterwards.
  SetValue(value);
}

// ---- CPGISanName ----

CPGISanName::CPGISanName(const wxString& name, int kind, const wxString& value)
    : CPGIWithButtons<wxStringProperty>(wxString(), name, value),
      kind_(kind == core::kSanIp ? core::kSanIp : core::kSanDns),
      value_(value) {
  wxPGChoices kinds;
  // The choices carry the kind constants as values, so the Type row's number can be compared with
  // them directly.
  kinds.Add("DNS", core::kSanDns);
  kinds.Add("IP", core::kSanIp);
  type_item_ = AppendChild(new CPropertyGridItemEnumWithNotif("Type", "type", kinds, kind_));
  type_item_->SetHelpString("DNS name or IP address.");
  value_item_ = AppendChild(new CPGIWithNotif<wxEditEnumProperty>("Value", "value", wxArrayString(),
                                                                  wxArrayInt(), value));
  value_item_->SetHelpString("Pick a local hostname or IP address, or enter one.");
  // The row shows the entry; it is edited through its children.
  ChangeFlag(wxPG_PROP_READONLY, true);
  SetHelpString(kSanHelp);
  FillCandidates();
  // With both kinds equal from the start, a first edit of the value is not taken for a change of
  // kind, which would empty it.
  previous_kind_ = kind_;
  UpdateRow();
}

void CPGISanName::FillCandidates() {
  // The text is read before the list is swapped: SetChoices clears the value, and a value stored
  // as a choice's number would mean nothing in the new list.
  const wxString kept = CertRowText(*value_item_);
  value_item_->SetChoices(CertChoicesOf(kind_ == core::kSanIp ? core::GetLocalAddressCandidates()
                                                               : core::GetHostNameCandidates()));
  value_item_->SetValue(kept);
}

void CPGISanName::UpdateRow() {
  SetCertRowLabel(*this, kind_ == core::kSanIp ? "IP" : "DNS");
  SetValue(value_);
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

void CPGISanName::OnValueChanged(const wxString& /*text*/) {
  kind_ = type_item_->GetValue().GetLong() == core::kSanIp ? core::kSanIp : core::kSanDns;
  if (kind_ != previous_kind_) {
    previous_kind_ = kind_;
    // The value is emptied before FillCandidates, which would otherwise carry it over. Switching
    // "web1" from DNS to IP thus leaves an empty value and a list of addresses; a later edit of
    // the value alone skips this block.
    value_item_->SetValue(wxString());
    FillCandidates();
  }
  value_ = CertRowText(*value_item_);
  UpdateRow();
}

core::SanEntry CPGISanName::GetEntry() const {
  std::string value = FromWx(CertRowText(*value_item_));
  // Trimming by positions: for " web1 " the first character is at 1 and the last at 4, which gives
  // a length of 4 - 1 + 1 = 4. Text of white space alone returns the empty entry, so the checks
  // below see at least one character.
  const std::size_t first = value.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  value = value.substr(first, value.find_last_not_of(" \t\r\n\v\f") - first + 1);
  // The full name includes the parents' names, which is what tells this row from the others, since
  // each is called "value".
  const std::string item = FromWx(value_item_->GetName());
  if (value.find(',') != std::string::npos) throw CSetsError{item, "Please enter a SAN value."};
  const int kind = type_item_->GetValue().GetLong() == core::kSanIp ? core::kSanIp : core::kSanDns;
  if (kind == core::kSanIp && !IsIpAddressText(value))
    throw CSetsError{item, "Please enter a valid IPv4 or IPv6 address."};
  return core::SanEntry{kind, value};
}

std::vector<RowButton> CPGISanName::GetRowButtons() const {
  return {{kRemoveButton, "\u2716", false, true}};
}

void CPGISanName::OnInplaceButtonDown(int id) {
  if (id != kRemoveButton) return;
  // The lambda below captures the grid and a copy of the name but not this row, which may be gone
  // when it runs.
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  wxMessageDialog ask(CertRowOwner(*this), "Are you sure you want to delete it?",
                      "Delete Confirmation", wxYES_NO | wxICON_WARNING);
  if (ask.ShowModal() != wxID_YES) return;
  // The press comes from this row's own editor: the row goes once that event is over, found
  // again by name in case the grid changed meanwhile.
  grid->CallAfter([grid, name = GetName()] {
    wxPGProperty* row = grid->GetPropertyByName(name);
    if (row == nullptr) return;
    // The parent is read while the row still exists and told after the deletion, so that its
    // caption counts the remaining rows.
    wxPGProperty* list = row->GetParent();
    grid->DeleteProperty(row);
    if (auto* hooks = dynamic_cast<CPGItemHooks*>(list)) hooks->OnValueChanged(wxString());
  });
}

// ---- CPGISanNames ----

CPGISanNames::CPGISanNames(const wxString& name)
    : CPGIWithButtons<wxStringProperty>(kSanListCaption, name, wxString()) {
  ChangeFlag(wxPG_PROP_READONLY, true);
  SetHelpString(kSanHelp);
  SetExpanded(true);
}

void CPGISanNames::ApplyCaptionLook() {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  // A category's bold caption on the grid's plain cell, so no other look comes with it.
  wxPGCell caption = grid->GetPropertyDefaultCell();
  wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  bold.MakeBold();
  caption.SetFont(bold);
  SetCell(0, caption);
}

CPGISanName* CPGISanNames::AddEntry(int kind, const wxString& value, bool expand) {
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr || GetChildCount() >= kMaxRows) return nullptr;
  ApplyCaptionLook();
  // Row numbers are not reused: after row2 is removed the next one is still row3 or higher. A
  // pending removal by name therefore cannot hit a newer row.
  auto* row = new CPGISanName(wxString::Format("row%d", next_row_++), kind, value);
  grid->AppendIn(this, row);
  // This must follow AppendIn, which is where the row takes over the list's bold caption.
  SetCertPlainCaptions(*grid, *row);
  if (expand)
    grid->Expand(row);
  else
    grid->Collapse(row);
  UpdateCaption();
  return row;
}

void CPGISanNames::AddDefaultEntries() {
  ApplyCaptionLook();
  // Host names go in first, so the row limit cuts off addresses before names: an empty list given
  // 30 names and 5 addresses takes only 2 of the addresses. The "localhost" test ignores case.
  for (const std::string& name : core::GetHostNameCandidates())
    if (!ToWx(name).IsSameAs("localhost", false)) AddEntry(core::kSanDns, ToWx(name), false);
  for (const std::string& address : core::GetLocalAddressCandidates())
    if (address != "127.0.0.1" && address != "::1") AddEntry(core::kSanIp, ToWx(address), false);
}

void CPGISanNames::AddHostEntry(const std::string& host) {
  std::string name = host;
  // The length test keeps front and back away from an empty string. "[::1]" becomes "::1" and gets
  // an IP row, while "[]" becomes empty and adds nothing.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  if (name.empty()) return;
  ApplyCaptionLook();
  AddEntry(IsIpAddressText(name) ? core::kSanIp : core::kSanDns, ToWx(name), false);
}

std::vector<core::SanEntry> CPGISanNames::GetEntries() const {
  std::vector<core::SanEntry> entries;
  for (unsigned i = 0; i < GetChildCount(); ++i) {
    const auto* row = dynamic_cast<const CPGISanName*>(Item(i));
    if (row == nullptr) continue;
    // An exception from a row passes straight through, so the caller gets either the complete list
    // or none. Blank rows come back with an empty value and are left out.
    core::SanEntry entry = row->GetEntry();
    if (!entry.value.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

void CPGISanNames::UpdateCaption() {
  SetCertRowLabel(*this,
                  wxString(kSanListCaption) + wxString::Format(" (%d)", int(GetChildCount())));
}

std::vector<RowButton> CPGISanNames::GetRowButtons() const {
  return {{kAddButton, "Add", false, true}};
}

void CPGISanNames::OnInplaceButtonDown(int id) {
  // A new row opens expanded, because its value is still empty and is entered in a child row.
  if (id == kAddButton) AddEntry(core::kSanDns, wxString(), true);
}

void CPGISanNames::OnValueChanged(const wxString& /*text*/) { UpdateCaption(); }
