/*
 * Edits the server's storage folder and storage limits in two property-grid dialogs and supplies
 * the keep period's property and its repeating step buttons. Both DoModal methods read the current
 * value from the server before the dialog appears, fill the grid and run the base dialog; OnApply
 * commits the open editor, checks the values, writes them if they changed and ends the dialog, or
 * leaves it open after a refusal. A held step button calls CPGIKeepPeriod::Step, which changes
 * m_period, the source of the shown text. While repeating, the button relies on handlers and a
 * mouse capture placed on another window, which Stop removes.
 */
#include "Manager/app/storage/storage_dlgs.h"

#include <boost/system/errc.hpp>
#include <wx/msgdlg.h>
#include <wx/propgrid/editors.h>
#include <wx/propgrid/propgrid.h>
#include <wx/utils.h>

#include "Manager/app/base/console.h"
#include "Manager/app/base/err_message_dlg.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/grid/value_items.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

namespace {

constexpr int kIdStorageGrid = 7777;

wxString StorageText(std::uint32_t id) { return ToWx(LoadResString(id)); }

wxString TitleOf(std::uint32_t id, bool read_only) {
  wxString title = StorageText(id);
  if (read_only) title += " (" + StorageText(31108) + ")";
  return title;
}

// Makes a missing server look like a failed call, so the callers need a single error branch.
template <class T>
console::Result<T> NoServer() {
  return console::Result<T>(
      boost::system::errc::make_error_code(boost::system::errc::invalid_argument));
}

// The " − " and " + " buttons of the keep period.
class CPGRepeatButtonBar final : public wxPGMultiButton {
 public:
  CPGRepeatButtonBar(wxPropertyGrid* grid, const wxSize& size) : wxPGMultiButton(grid, size) {}

  // The bar's size before the button is added gives the button's place: with a bar already 30
  // pixels wide, the next button starts at x = 30, and DoAddButton then widens the bar by the
  // button's width.
  void AddRepeatButton(const wxString& caption, std::function<void()> action) {
    const wxSize bar = GetSize();
    const int width = GetTextExtent(caption).GetWidth() + FromDIP(14);
    auto* button = new CCtrlRepeatableButton(this, GenId(-2), caption, wxPoint(bar.x, 0),
                                             wxSize(width, bar.y), std::move(action));
    DoAddButton(button, bar);
  }
};

// The keep period's editor: its count in a text box with the two unit choices in a list, and
// the two step buttons, which repeat while held.
class CPGKeepPeriodEditor final : public wxPGComboBoxEditor {
 public:
  wxString GetName() const override { return "BrdKeepPeriod"; }

  wxPGWindowList CreateControls(wxPropertyGrid* grid, wxPGProperty* property, const wxPoint& pos,
                                const wxSize& size) const override {
    auto* keep = dynamic_cast<CPGIKeepPeriod*>(property);
    if (keep == nullptr) return wxPGComboBoxEditor::CreateControls(grid, property, pos, size);
    auto* multi = new CPGRepeatButtonBar(grid, size);
    // Button 2 (" − ") before button 1 (" + ").
    multi->AddRepeatButton(wxString::FromUTF8(" \xE2\x88\x92 "), [keep] { keep->Step(false); });
    multi->AddRepeatButton(" + ", [keep] { keep->Step(true); });
    // The buttons must be added before this: GetPrimarySize is the editor's width less the
    // buttons', so a 200 pixel cell with 50 pixels of buttons leaves the combo box 150.
    wxPGWindowList controls =
        wxPGComboBoxEditor::CreateControls(grid, property, pos, multi->GetPrimarySize());
    controls.SetSecondary(multi);
    multi->Finalize(grid, pos);
    return controls;
  }
};

}  // namespace

// ---- CCtrlRepeatableButton ----

CCtrlRepeatableButton::CCtrlRepeatableButton(wxWindow* parent, wxWindowID id,
                                             const wxString& caption, const wxPoint& pos,
                                             const wxSize& size, std::function<void()> action)
    : wxButton(parent, id, caption, pos, size, wxBU_EXACTFIT),
      m_action(std::move(action)),
      m_timer(this) {
  Bind(wxEVT_LEFT_DOWN, &CCtrlRepeatableButton::OnLeftDown, this);
  // The second of two quick presses arrives as a double click, not as a press; without this
  // binding it would be lost.
  Bind(wxEVT_LEFT_DCLICK, &CCtrlRepeatableButton::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { Stop(); });
  // The timer tells its owner, this button.
  Bind(wxEVT_TIMER, [this](wxTimerEvent& event) {
    if (event.GetTimer().GetId() != m_timer.GetId()) return event.Skip();
    // A release the holder never heard of (another program took the pointer) ends it too.
    if (!wxGetMouseState().LeftIsDown()) return Stop();
    if (m_action) m_action();
  });
}

// The holder's handlers point at this button and its capture would outlast it, so both must go
// first.
CCtrlRepeatableButton::~CCtrlRepeatableButton() { Stop(); }

wxWindow* CCtrlRepeatableButton::CaptureHolder() {
  // The native button draws into its parent's window and has none to take the pointer with:
  // a capture taken for it would hold its parent's window, where the release is not reported
  // as the button's, and the pointer would stay held after the button stopped. The grid's own
  // window takes the capture instead and reports the release wherever the pointer went.
  for (wxWindow* window = GetParent(); window != nullptr; window = window->GetParent()) {
    if (wxDynamicCast(window, wxPropertyGrid) != nullptr) return window;
    // The search stays inside the button's own top-level window; with no grid found, the direct
    // parent takes the capture.
    if (window->IsTopLevel()) break;
  }
  return GetParent();
}

void CCtrlRepeatableButton::OnLeftDown(wxMouseEvent&) {
  // Not skipped: the press is the action, never also a click.
  if (!IsEnabled() || m_timer.IsRunning()) return;
  // The first action comes before the timer starts, so a press held for 600 ms acts at about 0,
  // 250 and 500 ms.
  if (m_action) m_action();
  wxWindow* holder = CaptureHolder();
  // With the capture held elsewhere none is taken; the timer still runs, and ends through the
  // button's own release or the mouse check in its handler.
  if (holder != nullptr && wxWindow::GetCapture() == nullptr) {
    m_holder = holder;
    // The handlers go on before the capture, because wxWidgets expects a capturing window to
    // handle losing it.
    holder->Bind(wxEVT_LEFT_UP, &CCtrlRepeatableButton::OnHolderLeftUp, this);
    holder->Bind(wxEVT_MOUSE_CAPTURE_LOST, &CCtrlRepeatableButton::OnHolderCaptureLost, this);
    holder->CaptureMouse();
  }
  m_timer.Start(kRepeatMs);
}

void CCtrlRepeatableButton::OnHolderLeftUp(wxMouseEvent&) {
  // Not skipped: the holder never saw the press that this release ends.
  Stop();
}

void CCtrlRepeatableButton::OnHolderCaptureLost(wxMouseCaptureLostEvent&) { Stop(); }

// Reached from a release, a lost capture, a tick without a pressed button and destruction, so it
// must bear repeated calls. m_holder is cleared before the capture is released, so a second or
// nested call finds no holder and returns. The weak reference also reads null when the holder was
// destroyed first.
void CCtrlRepeatableButton::Stop() {
  m_timer.Stop();
  wxWindow* holder = m_holder.get();
  m_holder = nullptr;
  if (holder == nullptr) return;
  holder->Unbind(wxEVT_LEFT_UP, &CCtrlRepeatableButton::OnHolderLeftUp, this);
  holder->Unbind(wxEVT_MOUSE_CAPTURE_LOST, &CCtrlRepeatableButton::OnHolderCaptureLost, this);
  // After a lost capture the holder has nothing to release, and wxWidgets would assert on the
  // attempt.
  if (holder->HasCapture()) holder->ReleaseMouse();
}

// ---- CPGIKeepPeriod ----

CPGIKeepPeriod::CPGIKeepPeriod(const wxString& label, const wxString& name)
    : wxStringProperty(label, name, wxString()) {
  wxPGChoices choices;
  choices.Add(StorageText(31066), 0);
  choices.Add(StorageText(31067), 1);
  m_choices.Assign(choices);
  SetValue(ToWx(console::KeepPeriodText(m_period)));
}

// m_period must change before SetValue, because OnSetValue rewrites the value from it. A property
// not yet in a grid has nothing to repaint and returns early.
void CPGIKeepPeriod::SetPeriod(const console::KeepPeriod& period) {
  m_period = period;
  SetValue(ToWx(console::KeepPeriodText(m_period)));
  wxPropertyGrid* grid = GetGrid();
  if (grid == nullptr) return;
  if (grid->GetSelection() == this) {
    // Not RefreshProperty: it makes the editor anew, and with it the button being held.
    grid->RefreshEditor();
    grid->Refresh();
  } else {
    grid->RefreshProperty(this);
  }
}

void CPGIKeepPeriod::Step(bool plus) {
  SetPeriod(plus ? console::KeepPeriodPlus(m_period) : console::KeepPeriodMinus(m_period));
}

// Both forms come from m_period, not from the value passed in: a count of 12 shows as "12" in the
// edit box and as KeepPeriodText in the cell.
wxString CPGIKeepPeriod::ValueToString(wxVariant&, int flags) const {
  // The edit box holds the bare count; the unit is chosen from the list.
  if ((flags & wxPG_EDITABLE_VALUE) != 0) return wxString::Format("%d", m_period.count);
  return ToWx(console::KeepPeriodText(m_period));
}

// The current period goes in with the text, as the edit box holds just a count and a list choice
// just a unit. m_period is updated even when the method returns false; false tells the grid that
// the shown text did not change, so there is nothing to store.
bool CPGIKeepPeriod::StringToValue(wxVariant& variant, const wxString& text, int) const {
  m_period = console::KeepPeriodEdited(m_period, FromWx(text));
  const wxString shown = ToWx(console::KeepPeriodText(m_period));
  if (!variant.IsNull() && variant.GetString() == shown) return false;
  variant = shown;
  return true;
}

// With the two choices, 0 and 1 are accepted; -1 and 2 are refused before a label is looked up.
bool CPGIKeepPeriod::IntToValue(wxVariant& variant, int number, int flags) const {
  // A choice from the list: its text, as typed.
  if (number < 0 || static_cast<unsigned>(number) >= m_choices.GetCount()) return false;
  return StringToValue(variant, m_choices.GetLabel(static_cast<unsigned>(number)), flags);
}

void CPGIKeepPeriod::OnSetValue() {
  // The text always follows count and unit, whatever was set.
  m_value = ToWx(console::KeepPeriodText(m_period));
}

const wxPGEditor* CPGIKeepPeriod::DoGetEditorClass() const {
  // The static registers the editor once for all properties of this type; wxWidgets owns the
  // registered object, so it is not deleted here.
  static const wxPGEditor* editor =
      wxPropertyGrid::RegisterEditorClass(new CPGKeepPeriodEditor(), "BrdKeepPeriod");
  return editor;
}

// ---- CStorageGridDlg ----

CStorageGridDlg::CStorageGridDlg(wxWindow* parent, std::uint32_t title, const char* key,
                                 bool read_only)
    : ResizableDialog(parent, StorageText(title), key, wxSize(300, 130)), m_readOnly(read_only) {
  // The grid ends at 7 + 286 = 293 across, and Cancel at 225 + 68 = 293, so their right edges line
  // up.
  m_grid = new CPGGridManager(this, kIdStorageGrid, DluPoint(7, 7), DluSize(286, 96),
                              wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  SetUpPropertyGrid(*m_grid);
  AddHelpButton(7, 108);
  m_apply = new wxButton(this, wxID_OK, StorageText(31022), DluPoint(151, 108), DluSize(68, 16));
  auto* cancel =
      new wxButton(this, wxID_CANCEL, StorageText(31023), DluPoint(225, 108), DluSize(68, 16));
  m_apply->SetDefault();
  m_apply->Enable(!m_readOnly);
  SetResizePercentWnd(Anchors(), *m_grid, 0, 0, 100, 100);
  SetResizePercentWnd(Anchors(), *m_apply, 100, 100, 0, 0);
  SetResizePercentWnd(Anchors(), *cancel, 100, 100, 0, 0);
  // The event is not skipped, so wxWidgets' own OK handling does not close the dialog; OnApply
  // decides whether it ends.
  m_apply->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnApply(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
  SetTitle(TitleOf(title, m_readOnly));
  FinishAnchors();
}

// ---- CStorageLocationDlg ----

CStorageLocationDlg::CStorageLocationDlg(wxWindow* parent)
    : CStorageGridDlg(parent, 21556, kHelpKey,
                      GetConsoleInterface<IServer>() == nullptr ||
                          !GetConsoleInterface<IServer>()->CanSetStorageDir()) {}

int CStorageLocationDlg::DoModal() {
  IManager* manager = GetConsoleInterface<IManager>();
  IServer* server = GetConsoleInterface<IServer>();
  // The boxes before the dialog runs hang on GetParent(), as this window is not on screen yet.
  if (manager == nullptr || server == nullptr || !manager->IsLocal()) {
    wxMessageDialog box(GetParent(), StorageText(21563), StorageText(21556),
                        wxOK | wxICON_WARNING);
    box.ShowModal();
    return wxID_CANCEL;
  }
  const console::Result<std::filesystem::path> folder = server->GetStorageDir();
  if (!folder) {
    CErrMessageDlg dlg(LoadResString(21564), GetParent());
    dlg.Message = folder.error().message();
    dlg.SupportKeyword = "BRD_ERR_GET_STORAGE_DIR";
    dlg.DoModal();
    return wxID_CANCEL;
  }
  wxPropertyGrid* grid = m_grid->GetGrid();
  wxPGProperty* category = grid->Append(new wxPropertyCategory(StorageText(21556), "location"));
  category->SetHelpString(StorageText(21557));
  m_path = new CPropertyGridItemFolder(StorageText(21558), "path", ToWx(folder->string()));
  grid->Append(m_path);
  m_path->SetHelpString(StorageText(21559));
  if (m_readOnly) grid->SetPropertyReadOnly(m_path, true);
  ShowGridDescription(*m_grid, StorageText(21556), StorageText(21560));
  return ResizableDialog::DoModal();
}

wxPropertyGrid* CStorageGridDlg::DividerGrid() const { return m_grid->GetGrid(); }

void CStorageLocationDlg::OnApply() {
  if (m_readOnly || m_path == nullptr) return;
  // Text still being typed lives in the editor until it is committed; without this the old path
  // would be read.
  m_grid->GetGrid()->CommitChangesFromEditor();
  const std::string text = FromWx(m_path->GetValueAsString());
  auto warn = [this](std::uint32_t id) {
    wxMessageDialog box(this, StorageText(id), GetTitle(), wxOK | wxICON_WARNING);
    box.ShowModal();
    m_grid->GetGrid()->SelectProperty(m_path, false);
  };
  if (text.empty()) return warn(21561);
  if (console::IsNetworkFolder(text)) return warn(21567);
  IServer* server = GetConsoleInterface<IServer>();
  if (server == nullptr) return;
  const console::Result<std::filesystem::path> current = server->GetStorageDir();
  // If the current folder cannot be read, the comparison is skipped and the typed one is written.
  if (current && console::SameStorageFolder(text, *current)) {
    EndModal(wxID_OK);
    return;
  }
  const console::Result<void> set = server->SetStorageDir(text);
  if (!set) {
    // The dialog may have ended during the call; then no error is shown.
    if (!IsModal()) return;
    CErrMessageDlg dlg(LoadResString(21562), this);
    dlg.Message = set.error().message();
    dlg.SupportKeyword = "BRD_ERR_SET_STORAGE_DIR";
    dlg.DoModal();
    return;
  }
  EndModal(wxID_OK);
}

// ---- CStorageParametersDlg ----

CStorageParametersDlg::CStorageParametersDlg(wxWindow* parent)
    : CStorageGridDlg(parent, 21553, kHelpKey,
                      GetConsoleInterface<IServer>() == nullptr ||
                          !GetConsoleInterface<IServer>()->CanEditStorageLimits()) {}

int CStorageParametersDlg::DoModal() {
  IServer* server = GetConsoleInterface<IServer>();
  const console::Result<IServer::StorageLimits> stored =
      server != nullptr ? server->GetStorageLimits() : NoServer<IServer::StorageLimits>();
  if (!stored) {
    CErrMessageDlg dlg(LoadResString(21552), GetParent());
    dlg.Message = stored.error().message();
    dlg.SupportKeyword = "BRD_ERR_GET_STORAGE_LIMITS";
    dlg.DoModal();
    return wxID_CANCEL;
  }
  // Kept as the reference that ComposeLimitsApply later gets beside the edited values.
  m_opened = console::OpenStorageLimits(*stored);
  wxPropertyGrid* grid = m_grid->GetGrid();
  wxPGProperty* category = grid->Append(new wxPropertyCategory(StorageText(21200), "limits"));
  category->SetHelpString(StorageText(21201));
  m_keep = new CPGIKeepPeriod(StorageText(21205), "keep");
  grid->Append(m_keep);
  m_keep->SetHelpString(StorageText(21206));
  m_keep->SetPeriod(m_opened.period);
  m_size = new CPGINumber(StorageText(21209), "size");
  grid->Append(m_size);
  m_size->SetHelpString(StorageText(21210));
  m_size->SetRange(1, static_cast<std::int32_t>(console::kMaxKeepGb));
  m_size->SetValue(static_cast<long>(m_opened.keep_gb));
  ShowGridDescription(*m_grid, StorageText(21553), StorageText(21201));
  return ResizableDialog::DoModal();
}

void CStorageParametersDlg::OnApply() {
  if (m_readOnly || m_keep == nullptr) return;
  m_grid->GetGrid()->CommitChangesFromEditor();
  const console::LimitsApply apply =
      console::ComposeLimitsApply(m_opened, m_keep->Period(), m_size->GetNumber());
  // Only kWrite goes on to the server: a refusal leaves the dialog open for another try, and
  // unchanged limits end it as a success without a write.
  switch (apply.kind) {
    case console::LimitsApply::Kind::kRefused: {
      wxMessageDialog box(this, StorageText(21568), GetTitle(), wxOK | wxICON_WARNING);
      box.ShowModal();
      return;
    }
    case console::LimitsApply::Kind::kUnchanged: EndModal(wxID_OK); return;
    case console::LimitsApply::Kind::kWrite: break;
  }
  IServer* server = GetConsoleInterface<IServer>();
  // The hours come from the composed result, not from the property's count, which may be in days.
  const console::Result<void> set =
      server != nullptr ? server->SetStorageLimits(apply.keep_hours, apply.keep_gb)
                        : NoServer<void>();
  if (!set) {
    if (!IsModal()) return;
    CErrMessageDlg dlg(LoadResString(21551), this);
    dlg.Message = set.error().message();
    dlg.SupportKeyword = "BRD_ERR_SET_STORAGE_LIMITS";
    dlg.DoModal();
    return;
  }
  EndModal(wxID_OK);
}
