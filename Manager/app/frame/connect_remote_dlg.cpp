/*
 * Asks for the server, port, credentials and security options of a remote connection in a property
 * grid and hands them back through GetProps. The values live in member fields: SetProps fills them
 * from the stored preference, CreateGrid makes the rows from them, and ReadGrid copies the edited
 * rows back. DoModal has to fill the fields before it creates the grid. OnConnect reads, checks
 * and stores the entries and then ends the dialog with OK, while a one-shot timer puts the
 * keyboard focus into the grid.
 */
#include "Manager/app/frame/connect_remote_dlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <boost/json.hpp>
#include <charconv>

#include "Manager/RemoteConnection/conn_props_json.h"
#include "Manager/app/base/control_ids.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/open_dialogs.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/property_grid.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace json = boost::json;

namespace {

constexpr int kFocusDelayMs = 50;
// The names' column takes 40% of the grid's width until a stored share replaces it.
constexpr double kDefaultSplit = 0.4;

wxString Res(std::uint32_t id) { return ToWx(LoadResString(id)); }

// A drop-down of two texts for a flag: `no` for 0, `yes` for 1.
wxEnumProperty* FlagItem(const wxString& label, const char* name, std::uint32_t no,
                         std::uint32_t yes, int value) {
  wxPGChoices choices;
  choices.Add(Res(no), 0);
  choices.Add(Res(yes), 1);
  return new wxEnumProperty(label, name, choices, value);
}

// The port text as a number: digits only (blanks around them allowed); anything else is 0,
// and a number too large for an int is -1. Both fail the range check.
int ParsePort(const wxString& text) {
  std::string digits = FromWx(text);
  const auto first = digits.find_first_not_of(" \t");
  if (first == std::string::npos) return 0;
  // For " 8005 " the first digit is at 1 and the last at 4, so 4 - 1 + 1 = 4 characters are kept.
  digits = digits.substr(first, digits.find_last_not_of(" \t") - first + 1);
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec == std::errc::result_out_of_range) return -1;
  // The whole text must be used up: "80a5" stops at the "a" and gives 0 rather than 80.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return port;
}

}  // namespace

CConnectRemoteDlg::CConnectRemoteDlg(wxWindow* parent, IManager& manager)
    : wxDialog(parent, wxID_ANY, Res(11100), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, kHelpKey),
      m_manager(manager),
      m_focusTimer(this, kIdConnectFocusTimer) {
  auto* help = CreateHelpButton(this, kIdHelpButton);
  auto* connect = new wxButton(this, wxID_OK, Res(11101), wxDefaultPosition,
                               ConvertDialogToPixels(wxSize(68, 16)));
  auto* cancel = new wxButton(this, wxID_CANCEL, Res(31023), wxDefaultPosition,
                              ConvertDialogToPixels(wxSize(68, 16)));
  connect->SetDefault();
  auto* grid_manager = new CPGGridManager(this, kIdConnectGrid, wxDefaultPosition,
                                          ConvertDialogToPixels(wxSize(226, 151)));
  SetUpPropertyGrid(*grid_manager);
  m_gridManager = grid_manager;
  m_grid = m_gridManager->GetGrid();

  // The grid grows both ways; help stays at the lower left, the two buttons at the lower right.
  const int margin = ConvertDialogToPixels(wxSize(7, 0)).GetWidth();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(help, 0, wxALIGN_CENTER_VERTICAL);
  buttons->AddStretchSpacer();
  buttons->Add(connect, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, margin);
  buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_gridManager, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  SetSizer(top);
  SetOpeningSize(*this, wxSize(240, 188));

  help->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowHelpTopic(this, &m_manager, kHelpKey); });
  // The event is not skipped, so wx does not close the dialog by itself for wxID_OK. A failed
  // check can thus keep it open.
  connect->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConnect(); });
  Bind(wxEVT_TIMER, &CConnectRemoteDlg::OnFocusTimer, this, kIdConnectFocusTimer);
}

CConnectRemoteDlg::~CConnectRemoteDlg() { m_focusTimer.Stop(); }

int CConnectRemoteDlg::DoModal() {
  // Defaults go in first, so a repeated run does not start from earlier entries when nothing
  // usable is stored.
  SetProps(ConnProps{});
  const json::value stored = m_manager.GetPreference(kPreferenceName);
  if (stored.is_object()) SetProps(json::value_to<ConnProps>(stored));
  // Makes the rows from the fields just set. On a later run the rows exist, SetProps has already
  // updated them, and this call does nothing.
  CreateGrid();

  double split = kDefaultSplit;
  m_manager.LoadWindowSplit(kHelpKey, FromWx(GetName()), split);
  // Gives the grid its real width before the share is turned into pixels.
  Layout();
  // The names' column keeps the share the user left, but never less than its longest name.
  m_grid->SetSplitterLeft();
  // With a width of 400 and a share of 0.4 the divider goes to 160, but if the longest name needs
  // 180 it goes to 180.
  const int names = m_grid->GetSplitterPosition();
  m_grid->SetSplitterPosition(
      std::max(names, static_cast<int>(split * m_grid->GetClientSize().GetWidth())));

  wxPGProperty* first_empty = nullptr;
  if (m_server.empty())
    first_empty = m_itemServer;
  else if (m_username.empty())
    first_empty = m_itemUsername;
  else if (m_password.empty())
    first_empty = m_itemPassword;
  // Selects without taking the focus, which is left to the timer. The port is not among the
  // candidates, as its row holds a number from the start.
  if (first_empty != nullptr) m_grid->SelectProperty(first_empty, false);
  m_focusTimer.StartOnce(kFocusDelayMs);

  CentreOnParent();
  int code = wxID_CANCEL;
  {
    ScopedOpenDialog open(*this);
    code = ShowModal();
  }
  // The dialog may have been closed before the delay ran out.
  m_focusTimer.Stop();
  return code == wxID_OK ? 1 : 2;
}

void CConnectRemoteDlg::SetProps(const ConnProps& props) {
  m_server = props.server;
  m_username = props.username;
  m_password = props.password;
  m_port = props.port;
  m_secure = props.secure ? 1 : 0;
  m_allowSelfSigned = props.allow_self_signed ? 1 : 0;
  // The flag is not stored by itself. OnConnect stores an empty password when it is not to be
  // remembered, so a stored password means yes.
  m_rememberPassword = props.password.empty() ? 0 : 1;
  // The server row stands for the whole grid: CreateGrid makes the rows together, so if this one
  // exists the others do too.
  if (m_itemServer != nullptr) {
    m_itemServer->SetValue(ToWx(m_server));
    m_itemPort->SetValue(wxString::Format("%d", m_port));
    m_itemSecure->SetValue(m_secure);
    m_itemAllowSelfSigned->SetValue(m_allowSelfSigned);
    m_itemUsername->SetValue(ToWx(m_username));
    m_itemPassword->SetValue(ToWx(m_password));
    m_itemRemember->SetValue(m_rememberPassword);
    m_grid->Refresh();
  }
}

ConnProps CConnectRemoteDlg::GetProps() const {
  ConnProps props;
  props.server = m_server;
  // Needs a port already checked to lie within 1 to 65535; the cast would turn 65536 into 0.
  // OnConnect checks before it calls this.
  props.port = static_cast<std::uint16_t>(m_port);
  props.secure = m_secure == 1;
  props.username = m_username;
  props.password = m_password;
  props.allow_self_signed = m_allowSelfSigned == 1;
  return props;
}

void CConnectRemoteDlg::CreateGrid() {
  if (m_itemServer != nullptr) return;
  m_gridManager->SetDescription(wxString(), Res(11119));

  wxPGProperty* connection = m_grid->Append(new wxPropertyCategory(Res(11102)));
  connection->SetHelpString(Res(11103));
  m_itemServer = m_grid->Append(new wxStringProperty(Res(11104), "server", ToWx(m_server)));
  m_itemServer->SetHelpString(Res(11105));
  // The list merely suggests a port. The row accepts other text, which is why ParsePort has to
  // check it.
  wxPGChoices ports;
  ports.Add("8005");
  m_itemPort = m_grid->Append(
      new wxEditEnumProperty(Res(11106), "port", ports, wxString::Format("%d", m_port)));
  m_itemPort->SetHelpString(Res(11107));
  m_itemSecure = m_grid->Append(FlagItem(Res(11120), "secure", 11122, 11123, m_secure));
  m_itemSecure->SetHelpString(Res(11121));
  m_itemAllowSelfSigned =
      m_grid->Append(FlagItem(Res(11126), "allow_self_signed", 31012, 31011, m_allowSelfSigned));
  m_itemAllowSelfSigned->SetHelpString(Res(11127));

  wxPGProperty* authentication = m_grid->Append(new wxPropertyCategory(Res(11108)));
  authentication->SetHelpString(Res(11109));
  m_itemUsername = m_grid->Append(new wxStringProperty(Res(11110), "username", ToWx(m_username)));
  m_itemUsername->SetHelpString(Res(11111));
  m_itemPassword = m_grid->Append(new wxStringProperty(Res(11112), "password", ToWx(m_password)));
  m_itemPassword->SetAttribute(wxPG_STRING_PASSWORD, true);
  m_itemPassword->SetHelpString(Res(11113));
  m_itemRemember =
      m_grid->Append(FlagItem(Res(11124), "remember_password", 31012, 31011, m_rememberPassword));
  m_itemRemember->SetHelpString(Res(11125));
}

void CConnectRemoteDlg::ReadGrid() {
  // Takes over text still being typed in an open cell editor; the rows would otherwise give their
  // previous values.
  m_grid->CommitChangesFromEditor();
  m_server = FromWx(m_itemServer->GetValueAsString());
  m_port = ParsePort(m_itemPort->GetValueAsString());
  m_secure = m_itemSecure->GetValue().GetLong() == 1 ? 1 : 0;
  m_allowSelfSigned = m_itemAllowSelfSigned->GetValue().GetLong() == 1 ? 1 : 0;
  m_username = FromWx(m_itemUsername->GetValueAsString());
  // Reads the raw value, because GetValueAsString gives asterisks for a property with the password
  // attribute.
  m_password = FromWx(m_itemPassword->GetValue().GetString());
  m_rememberPassword = m_itemRemember->GetValue().GetLong() == 1 ? 1 : 0;
}

void CConnectRemoteDlg::OnConnect() {
  // The divider is kept on every press, before the entries are checked.
  const int width = m_grid->GetClientSize().GetWidth();
  // Guards the division. A divider at 160 in a width of 400 is saved as 0.4, the share DoModal
  // multiplies back.
  if (width > 0)
    m_manager.SaveWindowSplit(kHelpKey, FromWx(GetName()),
                              static_cast<double>(m_grid->GetSplitterPosition()) / width);
  ReadGrid();

  // The checks follow the order of the rows and stop at the first failure, so one message is shown
  // per press.
  std::uint32_t warning = 0;
  wxPGProperty* offending = nullptr;
  if (m_server.empty()) {
    warning = 11114;
    offending = m_itemServer;
  } else if (m_port < 1 || m_port > 65535) {
    warning = 11115;
    offending = m_itemPort;
  } else if (m_username.empty()) {
    warning = 11116;
    offending = m_itemUsername;
  } else if (m_password.empty()) {
    // User name and password share one message; the row focused afterwards shows which of them is
    // missing.
    warning = 11116;
    offending = m_itemPassword;
  }
  if (offending != nullptr) {
    wxMessageDialog box(this, Res(warning), Res(11100), wxOK | wxICON_WARNING);
    box.ShowModal();
    FocusItem(offending);
    // Returns without EndModal, so the dialog stays open with the entries as typed.
    return;
  }

  ConnProps stored = GetProps();
  // Clears the stored copy only. m_password keeps its value, so GetProps still gives the caller
  // the password for this connection.
  if (m_rememberPassword != 1) stored.password.clear();
  (void)m_manager.SetPreference(kPreferenceName, json::value_from(stored));
  EndModal(wxID_OK);
}

void CConnectRemoteDlg::FocusItem(wxPGProperty* item) {
  if (item == nullptr) return;
  m_grid->SelectProperty(item, true);
  // A text editor also gets its content selected, so typing replaces it. Other editors just take
  // the focus, and a row without an editor is left alone.
  if (auto* edit = wxDynamicCast(m_grid->GetEditorControl(), wxTextCtrl)) {
    edit->SetFocus();
    edit->SelectAll();
  } else if (wxWindow* editor = m_grid->GetEditorControl()) {
    editor->SetFocus();
  }
}

void CConnectRemoteDlg::OnFocusTimer(wxTimerEvent&) {
  m_focusTimer.Stop();
  // Nothing is selected when no entry was empty, and the focus then stays where it is.
  if (wxPGProperty* selected = m_grid->GetSelection()) FocusItem(selected);
}
