/*
 * Shows the collector's syslog listeners as rows in a property grid, one top-level row per UDP,
 * TCP or TLS listener, and moves them to and from the "network" array of the settings document.
 * Load parses the array and hands each record to a listener's SetConfig, which keeps the whole
 * record in kept_ and fills the rows from it. On Save the listeners go to
 * sets::SaveNetworkListeners, while TakeUdp, TakeTcp and TakeTls lay the row values over kept_.
 * Edits travel back through callbacks that rebuild the caption and, for TLS, decide which rows are
 * visible. Whatever would destroy a live editor is postponed with CallAfter.
 */
#include "Manager/app/collector/sets_network.h"

#include <exception>
#include <optional>
#include <utility>

#include <boost/json.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/window.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/dialog_openers.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"
#include "syslog/receiver/receiver_config_json.h"

namespace {

constexpr int kNetworkGridId = 5350;

wxString NetRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// A row outside a grid has no window to belong to, so the dialogs then get a null owner.
wxWindow* NetOwnerOf(const wxPGProperty& row) {
  wxPropertyGrid* grid = row.GetGrid();
  return grid != nullptr ? wxGetTopLevelParent(grid) : nullptr;
}

// The recursion passes the state on to the children, so showing a parent also shows children that
// were hidden on their own. Callers therefore set the parent first and its children afterwards.
void ShowNetRow(wxPGProperty* row, bool show) {
  if (row != nullptr) row->Hide(!show, wxPG_RECURSE);
}

void ExpandNetRow(wxPGProperty* row) {
  if (row == nullptr) return;
  if (wxPropertyGrid* grid = row->GetGrid())
    grid->Expand(row);
  else
    row->SetExpanded(true);
}

// A child row that stands for a category ("Advanced", "TLS Options"): read-only, no value.
wxPGProperty* AddNetGroupRow(wxPGProperty& parent, const wxString& label, const wxString& name,
                          const wxString& help) {
  auto* row = new wxStringProperty(label, name, wxString());
  row->ChangeFlag(wxPG_PROP_READONLY, true);
  row->SetHelpString(help);
  parent.AppendChild(row);
  return row;
}

// The selected row's editor made again once the event that changed a row is over: a row's
// buttons and list follow its state, and an editor is never destroyed inside its own event.
void RefreshNetEditorLater(wxPropertyGrid* grid) {
  // The selection is tested twice: here to avoid queueing needless work, and again in the queued
  // call, because the row may have been deselected or deleted by then.
  if (grid == nullptr || grid->GetSelection() == nullptr) return;
  grid->CallAfter([grid] {
    if (grid->GetSelection() != nullptr) grid->RefreshEditor();
  });
}

// A row that was never created reads as 0. Choice rows give the value of the choice, not its
// position in the list.
std::int32_t NetIntOf(const wxPGProperty* row) {
  return row != nullptr ? static_cast<std::int32_t>(row->GetValue().GetLong()) : 0;
}

}  // namespace

// ---- CPGIYesNo / CTimeout ----

CPGIYesNo::CPGIYesNo(const wxString& label, const wxString& name, bool value)
    : wxEnumProperty(label, name) {
  // The values are the 1 and 0 that SetConfig writes and NetIntOf reads. They are not positions:
  // the entry with value 1 stands first, at index 0.
  m_choices.Add(NetRes(31011), 1);
  m_choices.Add(NetRes(31012), 0);
  SetValue(static_cast<long>(value ? 1 : 0));
}

wxString CTimeout::ValueToString(wxVariant& value, int flags) const {
  // The edit box holds the number itself, so what is typed reads back.
  if ((flags & wxPG_EDITABLE_VALUE) != 0) return wxIntProperty::ValueToString(value, flags);
  return ToWx(sets::TimeoutDisplayText(static_cast<std::int32_t>(value.GetLong())));
}

// ---- CInterface ----

CInterface::CInterface(CSetsNetwork& page, sets::ListenerKind kind, const wxString& name)
    : CPGIWithButtons<wxStringProperty>(ToWx(sets::ListenerTypeText(kind)), name, wxString()),
      page_(page),
      kind_(kind) {
  ChangeFlag(wxPG_PROP_READONLY, true);
  SetHelpString(NetRes(21106));
}

// The derived constructors call this and AddAdvancedRows. Both must have run before SetConfig,
// which writes to the address, port, message length and buffer rows without testing the pointers.
void CInterface::AddCommonRows() {
  address_ = AppendChild(new CPropertyGridItemAddress(NetRes(21107), "addr"));
  address_->SetHelpString(NetRes(21108));
  // A new port is told as the address is: the caption follows, and a TLS listener shows the
  // allow-list counts of the new pair.
  port_ = new CPGIWithCb<CPGINumber>([this] { OnValueChanged(wxString()); }, NetRes(21109),
                                     "port", 514);
  // The range belongs to the row alone; PortValue returns whatever number the row holds, and
  // QueryCount tests it again before narrowing it to 16 bits.
  port_->SetRange(1, 65535);
  port_->AddConstraints({514, 1514, 6514, 10514});
  port_->SetHelpString(NetRes(21110));
  AppendChild(port_);
}

// With `stream` false, as for UDP, only the message length and buffer rows are made.
// CStreamInterface::SetConfig writes to the other three rows unchecked, so a stream listener has
// to pass true.
void CInterface::AddAdvancedRows(bool stream) {
  advanced_ = AddNetGroupRow(*this, NetRes(31083), "advanced", NetRes(31084));
  max_msg_len_ = new CPGINumber(NetRes(21111), "max_msg_len", 10000);
  max_msg_len_->SetHelpString(NetRes(21112));
  // The slider's range; typed values outside it are kept back on save instead of clamped, so
  // the row itself is not limited.
  advanced_->AppendChild(max_msg_len_);
  socket_buffer_ = new wxIntProperty(NetRes(21113), "socket_buffer_size", 2000000);
  socket_buffer_->SetHelpString(NetRes(21114));
  advanced_->AppendChild(socket_buffer_);
  if (!stream) return;
  octet_count_ = new CPGIYesNo(NetRes(21120), "octet_count", true);
  octet_count_->SetHelpString(NetRes(21121));
  advanced_->AppendChild(octet_count_);
  cr_lf_ = new CPGIYesNo(NetRes(21122), "cr_lf", true);
  cr_lf_->SetHelpString(NetRes(21123));
  advanced_->AppendChild(cr_lf_);
  timeout_ = new CTimeout(NetRes(21124), "inactive_timeout", 0);
  timeout_->SetHelpString(NetRes(21125));
  advanced_->AppendChild(timeout_);
}

std::string CInterface::AddressText() const {
  return address_ != nullptr ? FromWx(address_->GetValue().GetString()) : std::string();
}

// Gives 0 while there is no port row, a number QueryCount treats as no port at all.
std::int32_t CInterface::PortValue() const { return port_ != nullptr ? port_->GetNumber() : 0; }

// Setting values from code sends no change event in wxPropertyGrid, so the caption is rebuilt
// explicitly, and only after both the address and the port are in place.
void CInterface::SetConfig(const syslog::IntfConfig& record) {
  address_->SetValue(ToWx(record.addr));
  port_->SetValue(static_cast<long>(record.port));
  max_msg_len_->SetValue(static_cast<long>(record.max_msg_len));
  // Shown as the signed 32-bit value the row holds; sizes from 2 GiB up come back unchanged
  // through the same cast and are kept back by the save's check.
  socket_buffer_->SetValue(static_cast<long>(static_cast<std::int32_t>(record.socket_buffer_size)));
  RefreshCaption();
}

// Expects a record that is already filled, since just these four values are handed over. The Take
// methods pass kept_, so what has no row here comes from the loaded record.
void CInterface::GetConfig(syslog::IntfConfig& record) const {
  sets::InterfaceValues values;
  values.addr = AddressText();
  values.port = PortValue();
  values.max_msg_len = NetIntOf(max_msg_len_);
  values.socket_buffer_size = NetIntOf(socket_buffer_);
  sets::ApplyInterfaceValues(values, record);
}

// The label is composed anew from the kind and the current address and port rows, so it can be
// called after any change. The repaint is skipped while the listener is not in a grid yet.
void CInterface::RefreshCaption() {
  SetLabel(ToWx(sets::InterfaceCaption(sets::ListenerTypeText(kind_), AddressText(), PortValue())));
  if (wxPropertyGrid* grid = GetGrid()) grid->RefreshProperty(this);
}

std::vector<RowButton> CInterface::GetRowButtons() const {
  return {RowButton{kDeleteButton, LoadResString(21115), false, true}};
}

void CInterface::OnInplaceButtonDown(int id) {
  (void)id;  // every button of the category deletes it
  wxMessageDialog ask(NetOwnerOf(*this), NetRes(31102), NetRes(31101), wxYES_NO | wxICON_WARNING);
  if (ask.ShowModal() != wxID_YES) return;
  // The press comes from this category's own editor: it goes once that event is over.
  CSetsNetwork* page = &page_;
  // The queued call carries the row's name instead of its pointer, because the listener may be
  // gone before it runs; in that case no name matches and nothing happens. Interfaces() returns a
  // separate vector, so deleting a row inside the loop does not disturb the iteration.
  page->CallAfter([page, name = GetName()] {
    for (CInterface* listener : page->Interfaces())
      if (listener->GetName() == name) page->DeleteInterface(*listener);
  });
}

// The text is ignored because the caption is read from the rows. The port row's callback arrives
// here as a virtual call, so for a TLS listener the override runs and updates the visible rows as
// well.
void CInterface::OnValueChanged(const wxString& text) {
  (void)text;
  RefreshCaption();
}

// ---- CUdpInterface ----

CUdpInterface::CUdpInterface(CSetsNetwork& page, const wxString& name)
    : CInterface(page, sets::ListenerKind::Udp, name) {
  AddCommonRows();
  AddAdvancedRows(false);
  // Gives TakeUdp a complete record to write over even if SetConfig has not been called.
  kept_ = sets::DefaultUdpListener();
}

// The whole record is stored before the rows are filled, as the rows cover only part of it.
void CUdpInterface::SetConfig(const syslog::UdpIntfConfig& record) {
  kept_ = record;
  CInterface::SetConfig(record);
}

// Writes into kept_ itself and returns a copy, so the next call starts from the values taken by
// this one.
syslog::UdpIntfConfig CUdpInterface::TakeUdp() {
  CInterface::GetConfig(kept_);
  return kept_;
}

// ---- CStreamInterface ----

void CStreamInterface::AddStreamRows() {
  connections_ = new CPGINumber(NetRes(21116), "max_concurrent_sessions", 1000);
  connections_->SetHelpString(NetRes(21117));
  AppendChild(connections_);
  replace_older_ = new CPGIYesNo(NetRes(21118), "disconnect_oldest", true);
  replace_older_->SetHelpString(NetRes(21119));
  connections_->AppendChild(replace_older_);
}

// Needs the rows of both AddStreamRows and AddAdvancedRows(true). The yes/no rows are choice rows,
// hence the flags are written as the numbers 1 and 0.
void CStreamInterface::SetConfig(const syslog::StreamIntfConfig& record) {
  CInterface::SetConfig(record);
  connections_->SetValue(static_cast<long>(record.max_concurrent_sessions));
  replace_older_->SetValue(static_cast<long>(record.disconnect_oldest ? 1 : 0));
  octet_count_->SetValue(static_cast<long>(record.detect_octet_count ? 1 : 0));
  cr_lf_->SetValue(static_cast<long>(record.separate_by_cr_lf ? 1 : 0));
  timeout_->SetValue(static_cast<long>(static_cast<std::int32_t>(record.disconnect_inactive_sec)));
}

// The base call fills the address, port and size fields first; the stream values are then applied
// to the same record.
void CStreamInterface::GetConfig(syslog::StreamIntfConfig& record) const {
  CInterface::GetConfig(record);
  sets::StreamValues values;
  values.max_concurrent_sessions = NetIntOf(connections_);
  values.disconnect_oldest = NetIntOf(replace_older_);
  values.detect_octet_count = NetIntOf(octet_count_);
  values.separate_by_cr_lf = NetIntOf(cr_lf_);
  values.disconnect_inactive_sec = NetIntOf(timeout_);
  sets::ApplyStreamValues(values, record);
}

// ---- CTcpInterface ----

CTcpInterface::CTcpInterface(CSetsNetwork& page, const wxString& name)
    : CStreamInterface(page, sets::ListenerKind::Tcp, name) {
  // Rows appear in the order they are appended, so these calls fix the layout: address and port,
  // then the session rows, then "Advanced".
  AddCommonRows();
  AddStreamRows();
  AddAdvancedRows(true);
  kept_ = sets::DefaultTcpListener();
}

void CTcpInterface::SetConfig(const syslog::TcpIntfConfig& record) {
  kept_ = record;
  CStreamInterface::SetConfig(record);
}

// Works as TakeUdp does, but through the stream layer, so the session, framing and timeout rows
// are included.
syslog::TcpIntfConfig CTcpInterface::TakeTcp() {
  CStreamInterface::GetConfig(kept_);
  return kept_;
}

// ---- TLS rows ----

void CPropertyItemTlsEnum::OnValueChanged(const wxString&) {
  // The row sits inside the TLS options group, a plain string row without hooks, so the listener
  // is two levels up. Moving the row to another depth would break this link: the cast would find
  // no hooks and the visibility would stop following the choice.
  wxPGProperty* parent = GetParent();
  wxPGProperty* grandparent = parent != nullptr ? parent->GetParent() : nullptr;
  if (auto* hooks = dynamic_cast<CPGItemHooks*>(grandparent)) hooks->OnValueChanged(wxString());
}

CPGITlsFingerprints::CPGITlsFingerprints(const wxString& label, const wxString& name,
                                         std::function<void()> open)
    : CPGIWithButtons<wxStringProperty>(label, name, ToWx(sets::FormatAllowedCount(0))),
      open_(std::move(open)) {
  // The text is a count made by FormatAllowedCount, so it cannot be typed over; the list behind it
  // is opened with the row's button.
  ChangeFlag(wxPG_PROP_READONLY, true);
}

std::vector<RowButton> CPGITlsFingerprints::GetRowButtons() const {
  return {RowButton{kBrowseButton, "...", false, true}};
}

void CPGITlsFingerprints::OnInplaceButtonDown(int id) {
  if (id == kBrowseButton) open_();
}

CPGITlsAllowByName::CPGITlsAllowByName(const wxString& label, const wxString& name,
                                       std::function<void()> changed, std::function<void()> open)
    : CPGIWithButtons<wxEnumProperty>(label, name),
      changed_(std::move(changed)),
      open_(std::move(open)) {
  m_choices.Add(NetRes(21182), 0);
  // The entry with value 1 carries the count in its own text, so SetAllowedCount has to rewrite
  // this entry whenever the count changes.
  m_choices.Add(ToWx(sets::FormatAllowedCount(count_)), 1);
  SetValue(0L);
}

void CPGITlsAllowByName::SetAllowedCount(std::int32_t count) {
  count_ = count;
  if (m_choices.GetCount() >= 2) {
    m_choices.Item(1).SetText(ToWx(sets::FormatAllowedCount(count)));
    // An open editor took its texts from the choices when it was made. Repainting the row alone
    // would leave the old count in its list, so the editor is made again too.
    if (wxPropertyGrid* grid = GetGrid()) {
      grid->RefreshProperty(this);
      RefreshNetEditorLater(grid);
    }
  }
}

std::vector<RowButton> CPGITlsAllowByName::GetRowButtons() const {
  // The button exists only while the value allows by list; with the other choice there is no list
  // to open.
  if (!AllowsByList()) return {};
  return {RowButton{kBrowseButton, "...", false, true}};
}

void CPGITlsAllowByName::OnInplaceButtonDown(int id) {
  if (id == kBrowseButton) open_();
}

void CPGITlsAllowByName::OnValueChanged(const wxString&) {
  // The buttons follow the value once the row's editor is made again.
  RefreshNetEditorLater(GetGrid());
  changed_();
}

// Opens the same list as the button, under the same condition, and reports whether it did.
bool CPGITlsAllowByName::OnDoubleClick() {
  if (!AllowsByList()) return false;
  open_();
  return true;
}

// ---- CTlsInterface ----

CTlsInterface::CTlsInterface(CSetsNetwork& page, const wxString& name, IServer* server)
    : CStreamInterface(page, sets::ListenerKind::Tls, name) {
  // The TLS group is added before "Advanced", which keeps "Advanced" the last group as in the
  // other listeners. built_ is set at the very end because UpdateVisibility touches rows from all
  // of these steps and must do nothing until they exist.
  AddCommonRows();
  AddStreamRows();
  AddTlsRows(server);
  AddAdvancedRows(true);
  kept_ = sets::DefaultTlsListener();
  built_ = true;
}

// The nesting matters for hiding: the fingerprints lie under the self-signed row, and the two
// match rows lie under the CA row, with both branches under client authentication. Hiding a
// branch's top row hides what is below it.
void CTlsInterface::AddTlsRows(IServer* server) {
  tls_options_ = AddNetGroupRow(*this, NetRes(21126), "tls", NetRes(21127));

  wxPGChoices protocols;
  // The numbers are those stored in the record's min_protocol, which SetConfig passes straight to
  // the row; the initial 3 selects TLS 1.2.
  protocols.Add("TLS 1.0", 1);
  protocols.Add("TLS 1.1", 2);
  protocols.Add("TLS 1.2", 3);
  protocols.Add("TLS 1.3", 4);
  // Values() reads min_protocol_value_ and not this row. A loaded number that matches none of the
  // four choices is thus handed back as it came until the user picks another.
  min_protocol_ = new CPGIWithCb<wxEnumProperty>(
      [this] { min_protocol_value_ = NetIntOf(min_protocol_); }, NetRes(21128), "min_protocol",
      protocols, 3);
  min_protocol_->SetHelpString(NetRes(21129));
  tls_options_->AppendChild(min_protocol_);

  certificate_ = new CPGIWithCertificates(NetRes(11673), "certificate", server, true, false);
  certificate_->SetHelpString(NetRes(11674));
  // The row is bound to certificate_name_, and Values() takes the certificate from that member.
  // The CA row further down works the same way with ca_name_.
  certificate_->BindName(&certificate_name_);
  tls_options_->AppendChild(certificate_);

  key_password_ = new CPGIWithSecrets(NetRes(21144), "private_key_pwd");
  key_password_->SetHelpString(NetRes(21145));
  key_password_->OfferSecrets(server);
  key_password_->MaskTypedPassword();
  // The owner text is put together when it is asked for, not here, so it uses the listener's
  // caption of that moment, with the address and port then set.
  key_password_->SetSecretOwner([this] {
    const std::string shown = FromWx(GetLabel()) + "_" + FromWx(GetValueAsString());
    return CPGIWithSecrets::SecretOwner{"TLS_", shown, "For the key of TLS listener " + shown};
  });
  tls_options_->AppendChild(key_password_);
  certificate_->LinkKeyPassword(key_password_);

  wxPGChoices modes;
  modes.Add(NetRes(21148), 0);
  modes.Add(NetRes(21149), 1);
  modes.Add(NetRes(21150), 2);
  client_auth_ = new CPropertyItemTlsEnum(NetRes(21146), "client_auth", modes, 0);
  client_auth_->SetHelpString(NetRes(21147));
  tls_options_->AppendChild(client_auth_);

  // This row and the ones below it lie too deep for the grandparent route used by the client
  // authentication row, so those that affect visibility get a callback of their own.
  self_signed_ = new CPGIWithCb<CPGIYesNo>([this] { UpdateVisibility(); }, NetRes(21168),
                                           "allow_self_signed", false);
  self_signed_->SetHelpString(NetRes(21169));
  client_auth_->AppendChild(self_signed_);
  fingerprints_ =
      new CPGITlsFingerprints(NetRes(21135), "fingerprints", [this] { EditFingerprints(); });
  fingerprints_->SetHelpString(NetRes(21136));
  self_signed_->AppendChild(fingerprints_);

  // The CA row: an empty first choice switches CA validation off.
  ca_ = new CPGIWithCb<CPGIWithCertificates>([this] { UpdateVisibility(); }, NetRes(21170),
                                             "ca_certificate", server, false, true);
  ca_->SetHelpString(NetRes(21171));
  ca_->BindName(&ca_name_);
  client_auth_->AppendChild(ca_);
  by_ip_ = new CPGIWithCb<CPGIYesNo>([this] { UpdateVisibility(); }, NetRes(21172),
                                     "match_client_ip_san", false);
  by_ip_->SetHelpString(NetRes(21173));
  ca_->AppendChild(by_ip_);
  by_name_ = new CPGITlsAllowByName(
      NetRes(21174), "match_client_name", [this] { UpdateVisibility(); }, [this] { EditNames(); });
  by_name_->SetHelpString(NetRes(21175));
  ca_->AppendChild(by_name_);
}

void CTlsInterface::SetConfig(const syslog::TlsIntfConfig& record) {
  kept_ = record;
  CStreamInterface::SetConfig(record);
  const syslog::TlsOptions& tls = record.tls;
  min_protocol_value_ = tls.min_protocol;
  min_protocol_->SetValue(static_cast<long>(tls.min_protocol));
  // The bound names are stored first, then each list is refreshed before its current name is
  // selected, so that the selection is made against an up-to-date list.
  certificate_name_ = tls.certificate;
  ca_name_ = tls.ca_certificate;
  certificate_->RefreshList();
  certificate_->SetCurrentName(tls.certificate);
  key_password_->SetValue(ToWx(tls.private_key_pwd));
  client_auth_->SetValue(static_cast<long>(tls.client_auth));
  self_signed_->SetValue(static_cast<long>(tls.allow_self_signed ? 1 : 0));
  ca_->RefreshList();
  ca_->SetCurrentName(tls.ca_certificate);
  by_ip_->SetValue(static_cast<long>(tls.match_client_ip_san ? 1 : 0));
  by_name_->SetValue(static_cast<long>(tls.match_client_name ? 1 : 0));
  // Clears the count left from an earlier record without asking the collector. UpdateVisibility,
  // which must come last because it reads the values set above, fetches the real count if the row
  // needs one.
  by_name_->SetAllowedCount(0);
  UpdateVisibility();
}

// Takes the protocol and both certificate names from members and the rest from the rows, so code
// that changes a certificate has to update the member too, as SetCertificate does.
sets::TlsValues CTlsInterface::Values() const {
  sets::TlsValues values;
  values.min_protocol = min_protocol_value_;
  values.certificate = certificate_name_;
  values.private_key_pwd = FromWx(key_password_->GetValue().GetString());
  values.client_auth = NetIntOf(client_auth_);
  values.allow_self_signed = NetIntOf(self_signed_);
  values.match_client_ip_san = NetIntOf(by_ip_);
  values.match_client_name = NetIntOf(by_name_);
  values.ca_certificate = ca_name_;
  return values;
}

// The common and stream fields go into kept_ first, then the TLS rows into its tls part; both
// start from the loaded record.
syslog::TlsIntfConfig CTlsInterface::TakeTls() {
  CStreamInterface::GetConfig(kept_);
  sets::ApplyTlsValues(Values(), kept_.tls);
  return kept_;
}

// The list is read again first, so that a certificate created since the last refresh can be found
// in it. The member is set as well because TakeTls reads the name from there, and the password row
// is updated last, once the new certificate is current.
void CTlsInterface::SetCertificate(const std::string& name) {
  certificate_->RefreshList();
  certificate_->SetCurrentName(name);
  certificate_name_ = name;
  certificate_->UpdatePassword();
}

// The stored lists are looked up by address and port, so a change of either calls for new counts
// as well as a new caption.
void CTlsInterface::OnValueChanged(const wxString& text) {
  CStreamInterface::OnValueChanged(text);
  UpdateVisibility();
}

void CTlsInterface::UpdateVisibility() {
  if (!built_) return;
  // Visibility depends on four inputs only: the authentication mode, the self-signed choice, the
  // CA name and the name choice. The rows are only written below, never asked whether they are
  // shown.
  const sets::TlsVisibility v = sets::ComputeTlsVisibility(
      NetIntOf(client_auth_), NetIntOf(self_signed_),
                                                           ca_name_, NetIntOf(by_name_));
  // The two parents are set before their children, since showing the CA row also shows both match
  // rows, and the calls further down then correct each of them.
  ShowNetRow(self_signed_, v.self_signed);
  ShowNetRow(ca_, v.ca);
  if (v.self_signed) {
    ShowNetRow(fingerprints_, v.fingerprints);
    // The count costs a call to the collector, so it is fetched only when the fingerprints row is
    // visible.
    if (v.fingerprints) {
      RefreshFingerprintCount();
      ExpandNetRow(self_signed_);
    }
    ShowNetRow(by_ip_, v.by_ip);
    ShowNetRow(by_name_, v.by_name);
    if (v.by_name) {
      // A visible name row does not always need a count; without names_count it is reset to 0 and
      // the collector is not asked.
      if (v.names_count)
        RefreshNameCount();
      else
        by_name_->SetAllowedCount(0);
      ExpandNetRow(ca_);
    }
  }
  ExpandNetRow(client_auth_);
  RefreshNetEditorLater(GetGrid());
}

// Asks the collector how many names or fingerprints are allowed for the address and port now in
// the rows. It returns 0 when there is no collector, when the call fails or when the answer is
// unusable, so a displayed 0 does not prove that the list is empty.
std::int32_t CTlsInterface::QueryCount(bool names) const {
  ICollector* collector = page_.Collector();
  const std::int32_t port = PortValue();
  // The range is tested before the cast to 16 bits, where 70000 would turn into 4464 and give the
  // count of another port.
  if (collector == nullptr || port <= 0 || port > 65535) return 0;
  const std::string address = AddressText();
  const auto port16 = static_cast<std::uint16_t>(port);
  auto counted = names ? collector->GetTlsNames(true, address, port16, true)
                       : collector->GetTlsFingerprints(true, address, port16, true);
  if (!counted) return 0;
  const boost::json::value& value = *counted;
  // Boost.JSON keeps signed and unsigned integers as separate kinds, so both are accepted as long
  // as the number fits in 32 signed bits. An answer of -1, 3000000000 or a string ends up as 0.
  if (value.is_int64() && value.as_int64() >= 0 && value.as_int64() <= INT32_MAX)
    return static_cast<std::int32_t>(value.as_int64());
  if (value.is_uint64() && value.as_uint64() <= INT32_MAX)
    return static_cast<std::int32_t>(value.as_uint64());
  return 0;
}

void CTlsInterface::RefreshFingerprintCount() {
  if (fingerprints_ == nullptr) return;
  fingerprints_->SetValue(ToWx(sets::FormatAllowedCount(QueryCount(false))));
}

void CTlsInterface::RefreshNameCount() {
  if (by_name_ == nullptr) return;
  by_name_->SetAllowedCount(QueryCount(true));
}

// Does nothing without a console or a registered opener. The list is chosen by address and port,
// and the count is read again only if the opener reports success.
void CTlsInterface::EditFingerprints() {
  IConsole* app = GetConsole();
  if (app == nullptr || !app->Openers().select_tls_fingerprints) return;
  const std::int32_t port = PortValue();
  if (app->Openers().select_tls_fingerprints(NetOwnerOf(*this), AddressText(),
                                             static_cast<std::uint16_t>(port)))
    RefreshFingerprintCount();
}

// Same course as EditFingerprints, for the client names and the count inside the name row's
// choice.
void CTlsInterface::EditNames() {
  IConsole* app = GetConsole();
  if (app == nullptr || !app->Openers().select_tls_names) return;
  const std::int32_t port = PortValue();
  if (app->Openers().select_tls_names(NetOwnerOf(*this), AddressText(),
                                      static_cast<std::uint16_t>(port)))
    RefreshNameCount();
}

// ---- CSetsNetwork ----

CSetsNetwork::CSetsNetwork(IServer* server, ICollector* collector)
    : server_(server != nullptr ? server : GetConsoleInterface<IServer>()),
      collector_(collector != nullptr ? collector : GetConsoleInterface<ICollector>()) {}

// Load and AddInterface use Grid() without a test, so the page has to be created before either is
// called.
void CSetsNetwork::Create(wxWindow* parent) {
  CreateGrid(parent, kNetworkGridId, NetRes(12101), NetRes(21100), 0.4);
  AddVerb(NetRes(21102), [this] { OnVerb(kAddUdp); });
  AddVerb(NetRes(21103), [this] { OnVerb(kAddTcp); });
  AddVerb(NetRes(21104), [this] { OnVerb(kAddTls); });
}

// Collects the listeners in display order. The cast skips the "no interfaces" hint, which is a
// plain category. The grid owns the rows, so the pointers are valid only until a row is deleted or
// the grid is cleared.
std::vector<CInterface*> CSetsNetwork::Interfaces() const {
  std::vector<CInterface*> out;
  wxPropertyGrid* grid = Grid();
  if (grid == nullptr) return out;
  wxPGProperty* root = grid->GetRoot();
  for (unsigned i = 0; i < root->GetChildCount(); ++i)
    if (auto* listener = dynamic_cast<CInterface*>(root->Item(i))) out.push_back(listener);
  return out;
}

CInterface* CSetsNetwork::AddInterface(sets::ListenerKind kind) {
  wxPropertyGrid* grid = Grid();
  // The counter goes up with each listener and is not reset by Load, so a delete still queued from
  // before a reload cannot hit a new listener with the same name.
  const wxString name = wxString::Format("intf%d", next_name_++);
  CInterface* listener = nullptr;
  switch (kind) {
    case sets::ListenerKind::Udp:
      listener = new CUdpInterface(*this, name);
      break;
    case sets::ListenerKind::Tcp:
      listener = new CTcpInterface(*this, name);
      break;
    case sets::ListenerKind::Tls:
      listener = new CTlsInterface(*this, name, server_);
      break;
  }
  // From here on the grid owns the listener and deletes it on Clear or DeleteProperty.
  grid->Append(listener);
  // Bold captions once the rows are in the grid (wx hands a row's look to children added later).
  SetBoldCaption(*listener);
  for (unsigned i = 0; i < listener->GetChildCount(); ++i) {
    wxPGProperty* child = listener->Item(i);
    // A child of a row that is not a category reports its full name, for example "intf1.advanced",
    // so the end of the name is compared.
    if (child->GetName().EndsWith("advanced") || child->GetName().EndsWith("tls"))
      SetBoldCaption(*child);
  }
  grid->Collapse(listener);
  return listener;
}

CInterface* CSetsNetwork::OnVerb(int id) {
  // Other ids are turned away before the grid is touched, which lets the default branch below
  // stand for TLS.
  if (id < kAddUdp || id > kAddTls) return nullptr;
  wxPropertyGrid* grid = Grid();
  // The hint has to go before the first listener is added, or it would stay in the grid beside it.
  if (empty_hint_) {
    grid->Clear();
    empty_hint_ = false;
  }
  for (CInterface* listener : Interfaces()) grid->Collapse(listener);
  CInterface* listener = nullptr;
  switch (id) {
    case kAddUdp: {
      // The cast relies on AddInterface making the class that belongs to the kind. The exact type
      // is needed because each SetConfig takes its own kind of record; the constructor set only
      // kept_, and this call fills the rows.
      auto* udp = static_cast<CUdpInterface*>(AddInterface(sets::ListenerKind::Udp));
      udp->SetConfig(sets::DefaultUdpListener());
      listener = udp;
      break;
    }
    case kAddTcp: {
      auto* tcp = static_cast<CTcpInterface*>(AddInterface(sets::ListenerKind::Tcp));
      tcp->SetConfig(sets::DefaultTcpListener());
      listener = tcp;
      break;
    }
    default: {
      auto* tls = static_cast<CTlsInterface*>(AddInterface(sets::ListenerKind::Tls));
      tls->SetConfig(sets::DefaultTlsListener());
      listener = tls;
      break;
    }
  }
  grid->Expand(listener);
  grid->SelectProperty(listener, false);
  return listener;
}

// Keeps empty_hint_ in step with the grid and must run after each load or removal. OnVerb and Save
// both rely on the flag.
void CSetsNetwork::UpdateEmptyHint() {
  wxPropertyGrid* grid = Grid();
  if (!Interfaces().empty()) {
    empty_hint_ = false;
    return;
  }
  empty_hint_ = true;
  // No listener is left at this point, so clearing loses none and also removes an earlier hint
  // instead of adding a second one.
  grid->Clear();
  auto* hint = new wxPropertyCategory(NetRes(21155), "no_interfaces");
  hint->SetHelpString(NetRes(21156));
  grid->Append(hint);
  wxPGCell caption = hint->GetCell(0);
  caption.SetFgCol(*wxRED);
  hint->SetCell(0, caption);
  grid->SelectProperty(hint, false);
  // Selecting from code sends no event: the help panel is told here.
  GridManager()->SetDescription(hint->GetLabel(), hint->GetHelpString());
}

// The reference is dead after the first statement. Callers must not be inside an event of this
// listener's own editor, which is why its button queues the call.
void CSetsNetwork::DeleteInterface(CInterface& listener) {
  Grid()->DeleteProperty(&listener);
  UpdateEmptyHint();
}

void CSetsNetwork::Load(const boost::json::value& document) {
  wxPropertyGrid* grid = Grid();
  grid->Clear();
  empty_hint_ = false;
  // If the document is not an object, or "network" is missing or not an array, the configuration
  // stays as default-constructed and the load goes on without an error.
  syslog::SyslogReceiverConfig config;
  if (const boost::json::object* root = document.if_object()) {
    const boost::json::value* network = root->if_contains("network");
    if (network != nullptr && network->is_array())
      config = syslog::ReadSyslogReceiverConfig(*network, nullptr);
  }
  // Each record is applied after its row has joined the grid. Listeners are read kind by kind, so
  // a TLS listener added before a UDP one comes after it once saved and loaded again.
  for (const syslog::UdpIntfConfig& record : config.udp)
    static_cast<CUdpInterface*>(AddInterface(sets::ListenerKind::Udp))->SetConfig(record);
  for (const syslog::TcpIntfConfig& record : config.tcp)
    static_cast<CTcpInterface*>(AddInterface(sets::ListenerKind::Tcp))->SetConfig(record);
  for (const syslog::TlsIntfConfig& record : config.tls)
    static_cast<CTlsInterface*>(AddInterface(sets::ListenerKind::Tls))->SetConfig(record);
  const std::vector<CInterface*> listeners = Interfaces();
  // A single listener is opened at once; with several, all stay collapsed as AddInterface left
  // them.
  if (listeners.size() == 1) grid->Expand(listeners.front());
  UpdateEmptyHint();
}

// Returns the name of the new certificate, or an empty string if the user declines, no opener is
// registered, the creation is cancelled or it fails. A standard exception is shown here and goes
// no further, so the caller cannot tell these cases apart.
std::string CSetsNetwork::OfferCertificate() {
  wxWindow* owner = wxGetTopLevelParent(this);
  wxMessageDialog ask(owner, ToWxLines(LoadResString(21162)), NetRes(21159),
                      wxYES_NO | wxICON_WARNING);
  if (ask.ShowModal() != wxID_YES) return {};
  IConsole* app = GetConsole();
  if (app == nullptr || !app->Openers().create_certificate) return {};
  try {
    std::optional<std::string> created = app->Openers().create_certificate(owner);
    return created ? *created : std::string();
  } catch (const std::exception& e) {
    wxMessageBox(ToWxLines(LoadResString(21161) + e.what()), NetRes(21160), wxOK | wxICON_ERROR,
                 owner);
    return {};
  }
}

void CSetsNetwork::Save(boost::json::value& document, bool validate) {
  std::vector<sets::INetworkListener*> listeners;
  if (!empty_hint_)
    for (CInterface* listener : Interfaces()) listeners.push_back(listener);
  // The outcome is complete before the document is touched, so an exception thrown from here
  // leaves the document as it was. The callback lets the save ask for a certificate while it runs.
  const sets::NetworkSaveOutcome outcome =
      sets::SaveNetworkListeners(listeners, validate, [this] { return OfferCertificate(); });
  // Duplicates bring up a warning only when validating, and the warning does not stop the save:
  // the configuration is still written below.
  if (validate && outcome.duplicate) {
    wxMessageBox(ToWxLines(LoadResString(21139)), NetRes(21101), wxOK | wxICON_WARNING,
                 wxGetTopLevelParent(this));
  }
  // A document that is not an object is replaced by an empty one. In an existing object only
  // "network" is overwritten, and the keys of other pages stay.
  if (!document.is_object()) document = boost::json::object();
  document.as_object()["network"] = boost::json::value_from(outcome.config);
}
