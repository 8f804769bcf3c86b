#include "Manager/app/frame/main_frame.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <spdlog/spdlog.h>

#include <wx/artprov.h>
#include <wx/aui/auibook.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "Manager/app/base/command_ids.h"
#include "Manager/app/base/command_table.h"
#include "Manager/app/base/help.h"
#include "Manager/app/base/window_size.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/app/frame/command_button_bar.h"
#include "Manager/app/migration/migrate_from_brd6_dlg.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

using console::ToolbarId;

namespace {

constexpr int kIconSize = 32;
// The window's least client size (dialog pixels beside the ribbon's height): wide enough for
// the tool bars of every tab on a few lines, and high enough below the ribbon for the tab
// strip, a viewer tab's bars with Find on at that width, its status bar, and its grid beside
// the details pane, each at its least. No window inside is then given a size the toolkit
// cannot lay out.
constexpr int kLeastWidth = 800;
constexpr int kLeastHeightBelowRibbon = 420;
constexpr int kMenuIconSize = 16;

// Pictures of our own for the commands' icons (by the icon's number, see console::IconOf),
// from the desktop's art. A command without an entry, or art the desktop lacks, gets a
// drawn picture, so no button is ever blank.
struct ArtEntry {
  int icon;
  const char* art;
};
const ArtEntry kArt[] = {
    {208, wxART_INFORMATION},    // Manager
    {351, wxART_GO_DOWN},        // Updates
    {209, wxART_HELP},           // Support
    {217, wxART_HARDDISK},       // Local, Server
    {249, wxART_GO_FORWARD},     // Remote
    {252, wxART_REPORT_VIEW},    // Collector
    {254, wxART_EXECUTABLE_FILE},  // Features
    {357, wxART_PLUS},           // More
    {329, wxART_FOLDER},         // Storage
    {251, wxART_LIST_VIEW},      // Originators
    {213, wxART_FIND_AND_REPLACE},  // Parsers
    {212, wxART_NEW_DIR},        // Groups
    {206, wxART_FIND},           // View/Search
    {231, wxART_NORMAL_FILE},    // Layouts
    {344, wxART_PRINT},          // Reports
    {207, wxART_FILE_SAVE_AS},   // Export
    {200, wxART_TICK_MARK},      // start
    {201, wxART_CROSS_MARK},     // stop
    {202, wxART_EDIT},           // configuration
    {203, wxART_FOLDER_OPEN},    // storage location
    {218, wxART_QUIT},           // Disconnect
    {205, wxART_NEW},            // new View/Search tab
    {356, wxART_HELP_SETTINGS},  // view presets
    {319, wxART_HELP_BOOK},      // report templates
    {378, wxART_WARNING},        // secret strings
    {379, wxART_TIP},            // TLS certificates
};

// A plain picture for a command the art has nothing for: a filled square with a frame.
wxBitmap DrawnIcon(int size) {
  wxBitmap bitmap(size, size, 24);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetPen(wxPen(wxColour(40, 70, 120), 2));
  dc.SetBrush(wxBrush(wxColour(90, 140, 210)));
  dc.DrawRoundedRectangle(2, 2, size - 4, size - 4, size / 6.0);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

wxBitmap CommandIcon(int command, int size) {
  const int icon = console::IconOf(command);
  for (const ArtEntry& entry : kArt) {
    if (entry.icon != icon) continue;
    wxBitmap bitmap = wxArtProvider::GetBitmap(entry.art, wxART_TOOLBAR, wxSize(size, size));
    if (bitmap.IsOk()) return bitmap;
    break;
  }
  return DrawnIcon(size);
}

// A command that cannot run now, drawn as the desktop draws an insensitive control: grey and
// faint. The ribbon's own greyscale copy keeps the full contrast and looks enabled.
wxBitmap DisabledIcon(const wxBitmap& icon) {
  wxImage image = icon.ConvertToImage();
  if (!image.HasAlpha()) image.InitAlpha();
  image = image.ConvertToDisabled(255);
  unsigned char* alpha = image.GetAlpha();
  for (int i = 0, n = image.GetWidth() * image.GetHeight(); i < n; ++i)
    alpha[i] = static_cast<unsigned char>(alpha[i] * 2 / 5);
  return wxBitmap(image);
}

// A menu shows '&' as the mnemonic mark and takes the text after a tab for an accelerator;
// names from the server (presets) keep both as plain text.
wxString MenuText(const std::string& text) {
  wxString label = ToWx(text);
  label.Replace("&", "&&");
  label.Replace("\t", " ");
  return label;
}

void AppendItems(wxMenu& menu, const std::vector<console::PopupItem>& items) {
  for (const console::PopupItem& item : items) {
    if (item.begins_group && menu.GetMenuItemCount() > 0) menu.AppendSeparator();
    if (!item.submenu.empty()) {
      auto* sub = new wxMenu;
      AppendItems(*sub, item.submenu);
      menu.Append(item.id, MenuText(item.caption), sub, ToWx(item.tooltip));
      continue;
    }
    auto* entry = new wxMenuItem(&menu, item.id, MenuText(item.caption), ToWx(item.tooltip));
    entry->SetBitmap(CommandIcon(item.id, kMenuIconSize));
    menu.Append(entry);
  }
}

}  // namespace

CMainFrame::CMainFrame(IManager& manager, CommandTable& commands, ICollector* collector,
                       IViewPresets* presets)
    : wxFrame(nullptr, wxID_ANY, ToWx(LoadResString(12000)), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE, kWindowSizeKey),
      m_manager(manager),
      m_commands(commands),
      m_collector(collector),
      m_presets(presets),
      m_migrationTimer(this, kMigrationTimerId) {
  m_popupWait.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnPopupWaitOver(); });
  CreateRibbon();
  // The close button sits on the active tab only; tabs that must stay (General, Storage)
  // refuse the close (OnTabClose).
  m_tabs = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                                 wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxAUI_NB_WINDOWLIST_BUTTON);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_ribbon, 0, wxEXPAND);
  sizer->Add(m_tabs, 1, wxEXPAND);
  SetSizer(sizer);
  m_tabs->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &CMainFrame::OnTabClose, this);
  m_tabs->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSED, &CMainFrame::OnTabClosed, this);
  Bind(wxEVT_TIMER, &CMainFrame::OnMigrationTimer, this, kMigrationTimerId);
  Bind(wxEVT_MENU, &CMainFrame::OnHelpKey, this, wxID_HELP);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { OpenKeyboardMenu(); }, kKeyboardMenuId);
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  wxAcceleratorEntry keys[] = {{wxACCEL_NORMAL, WXK_F1, wxID_HELP},
                               {wxACCEL_NORMAL, WXK_F10, kKeyboardMenuId}};
  SetAcceleratorTable(wxAcceleratorTable(2, keys));
  m_leastClientSize =
      wxSize(FromDIP(kLeastWidth), m_ribbon->GetBestSize().y + FromDIP(kLeastHeightBelowRibbon));
  SetMinClientSize(m_leastClientSize);
  SetClientSize(FromDIP(wxSize(1000, 700)));
  UpdateUI();
}

void CMainFrame::CreateRibbon() {
  m_ribbon = new wxRibbonBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxRIBBON_BAR_FLOW_HORIZONTAL | wxRIBBON_BAR_SHOW_PAGE_LABELS);
  // The art leaves a disabled button's caption in the enabled colour.
  m_ribbon->GetArtProvider()->SetColour(wxRIBBON_ART_BUTTON_BAR_LABEL_DISABLED_COLOUR,
                                        wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  for (const console::Toolbar& toolbar : console::Toolbars()) {
    const auto index = static_cast<std::size_t>(toolbar.id);
    auto* page = new wxRibbonPage(m_ribbon, wxID_ANY, ToWx(LoadResString(toolbar.caption)));
    page->SetName(toolbar.name);
    m_pages[index] = page;
    // One panel and button bar per group of buttons, so that a group stands apart.
    std::size_t groups = 0;
    for (std::size_t i = 0; i < toolbar.buttons.size(); ++i)
      if (i == 0 || toolbar.buttons[i].begins_group) ++groups;
    for (std::size_t g = 0; g < groups; ++g) {
      auto* panel = new wxRibbonPanel(page, wxID_ANY, wxEmptyString, wxNullBitmap,
                                      wxDefaultPosition, wxDefaultSize,
                                      wxRIBBON_PANEL_NO_AUTO_MINIMISE);
      auto* bar = new CCommandButtonBar(panel);
      bar->SetShowToolTipsForDisabled(true);
      bar->Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &CMainFrame::OnButtonClicked, this);
      bar->Bind(wxEVT_RIBBONBUTTONBAR_DROPDOWN_CLICKED, &CMainFrame::OnButtonDropdown, this);
      bar->Bind(wxEVT_MENU, &CMainFrame::OnMenuCommand, this);
      bar->Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateCommand, this);
      m_bars[index].push_back(bar);
    }
  }
}

void CMainFrame::FillButtonBars() {
  for (const console::Toolbar& toolbar : console::Toolbars()) {
    const auto index = static_cast<std::size_t>(toolbar.id);
    // Every button of a toolbar is as wide as its widest caption, shown or not, so buttons
    // keep their places when others come and go.
    wxString widest;
    for (const console::ToolbarButton& button : toolbar.buttons) {
      const wxString caption = ToWx(LoadResString(button.caption));
      if (caption.length() > widest.length()) widest = caption;
    }
    std::size_t group = 0;
    for (CCommandButtonBar* bar : m_bars[index]) bar->RemoveAllButtons();
    for (std::size_t i = 0; i < toolbar.buttons.size(); ++i) {
      const console::ToolbarButton& button = toolbar.buttons[i];
      if (i > 0 && button.begins_group) ++group;
      if (!m_layout.ButtonShown(button.id)) continue;
      CCommandButtonBar* bar = m_bars[index][group];
      const wxString caption = ToWx(LoadResString(button.caption));
      const std::uint32_t tooltip =
          button.id == kCmdStorageFolderPopup ? m_layout.storage_tooltip : button.tooltip;
      const wxBitmap icon = CommandIcon(button.id, kIconSize);
      const wxBitmap small_icon = CommandIcon(button.id, kMenuIconSize);
      bar->AddButton(button.id, caption, icon, small_icon, DisabledIcon(icon),
                     DisabledIcon(small_icon),
                     button.popup ? wxRIBBON_BUTTON_DROPDOWN : wxRIBBON_BUTTON_NORMAL,
                     ToWx(LoadResString(tooltip)));
      bar->SetButtonTextMinWidth(button.id, widest);
    }
    for (CCommandButtonBar* bar : m_bars[index]) {
      bar->Realize();
      bar->GetParent()->Show(bar->GetButtonCount() > 0);
      // New buttons start enabled: they show their state at once, not at the next idle pass.
      static_cast<wxWindow*>(bar)->UpdateWindowUI(wxUPDATE_UI_NONE);
    }
    m_pages[index]->Realize();
  }
}

void CMainFrame::UpdateUI() {
  // Answers of another connection say nothing about this one, nor do those still on their way.
  m_knownAnswers.clear();
  ++m_answersGeneration;
  m_layout = console::MakeFrameLayout(m_manager);
  FillButtonBars();
  const int active = m_ribbon->GetActivePage();
  for (const console::Toolbar& toolbar : console::Toolbars())
    m_ribbon->ShowPage(static_cast<std::size_t>(toolbar.id), m_layout.PageShown(toolbar.id));
  // A page that went away leaves the first shown page in front.
  if (active == wxNOT_FOUND || !m_ribbon->IsPageShown(static_cast<std::size_t>(active))) {
    for (std::size_t i = 0; i < console::kToolbarCount; ++i)
      if (m_ribbon->IsPageShown(i)) {
        m_ribbon->SetActivePage(i);
        break;
      }
  }
  m_ribbon->Realize();
  Layout();
  OnUpdateFrameTitle();
}

std::vector<int> CMainFrame::ButtonIds(ToolbarId id) const {
  std::vector<int> ids;
  for (wxRibbonButtonBar* bar : m_bars[static_cast<std::size_t>(id)])
    for (std::size_t i = 0; i < bar->GetButtonCount(); ++i)
      ids.push_back(bar->GetItemId(bar->GetItem(i)));
  return ids;
}

CCommandButtonBar* CMainFrame::BarOf(int id) const {
  for (const auto& bars : m_bars)
    for (CCommandButtonBar* bar : bars)
      if (bar->GetItemById(id) != nullptr) return bar;
  return nullptr;
}

bool CMainFrame::IsButtonEnabled(int id) {
  wxRibbonButtonBar* bar = BarOf(id);
  if (bar == nullptr) return false;
  wxUpdateUIEvent event(id);
  event.SetEventObject(bar);
  event.Enable(false);
  bar->ProcessWindowEvent(event);
  return event.GetSetEnabled() && event.GetEnabled();
}

void CMainFrame::OnUpdateCommand(wxUpdateUIEvent& event) {
  // The bar asks for itself too: only its buttons are answered here.
  const int id = event.GetId();
  auto* bar = dynamic_cast<wxRibbonButtonBar*>(event.GetEventObject());
  if (bar == nullptr || bar->GetId() == id || bar->GetItemById(id) == nullptr) {
    event.Skip();
    return;
  }
  // The popup buttons have no handler of their own and must stay enabled to open; every
  // other command is enabled exactly when something handles it.
  event.Enable(console::IsPopupCommand(id) || m_commands.Has(id));
}

void CMainFrame::RunCommandLater(int id) {
  CallAfter([this, id] { m_commands.Run(id); });
}

void CMainFrame::OnButtonClicked(wxRibbonButtonBarEvent& event) {
  const int id = event.GetId();
  if (console::IsPopupCommand(id)) return;
  RunCommandLater(id);
}

CMainFrame::~CMainFrame() {
  m_popupWait.Stop();
  // An ask still running posts nothing to a window that is gone.
  std::lock_guard lock(m_askShared->mutex);
  m_askShared->alive = false;
}

void CMainFrame::OnButtonDropdown(wxRibbonButtonBarEvent& event) {
  const int id = event.GetId();
  // A second click while a popup waits for its answers: the first one opens.
  if (m_popupLoop != nullptr) return;
  const std::optional<console::PopupAnswers> answers = AskAndWait(id);
  if (m_closeAfterPopup) {
    m_closeAfterPopup = false;
    CallAfter([this] { Close(); });
    return;
  }
  // The mode may have changed meanwhile and taken the button away.
  if (answers && (event.GetBar() == nullptr || event.GetBar()->GetItemById(id) == nullptr)) return;
  ShowPopup(answers ? MakePopupMenu(id, *answers) : MakePopupMenu(id), event);
}

void CMainFrame::ShowPopup(std::unique_ptr<wxMenu> menu, wxRibbonButtonBarEvent& event) {
  if (!menu) return;
  // The menu runs a loop of its own, in which queued calls may run too: the chosen command
  // waits until the menu and the bar's mouse handling are done with the buttons.
  m_popupOpen = true;
  m_popupChoice = wxID_NONE;
  event.PopupMenu(menu.get());
  m_popupOpen = false;
  if (m_popupChoice != wxID_NONE) RunCommandLater(m_popupChoice);
}

std::optional<console::PopupAnswers> CMainFrame::AskAndWait(int id) {
  const std::optional<std::uint64_t> ask = AskInBackground(id);
  if (!ask) return std::nullopt;
  // The wait runs the window's events in a loop of its own, still inside the click that
  // opens the popup: the toolkit opens a menu only for the input event that asks for it, and
  // a menu opened later, from a queued call, closes again at once.
  wxGUIEventLoop loop;
  m_popupLoop = &loop;
  m_waitedAsk = *ask;
  m_popupWait.StartOnce(kPopupWaitMs);
  loop.Run();
  m_popupWait.Stop();
  m_popupLoop = nullptr;
  // The answers that come later are kept for the next opening.
  return KnownAnswers(id);
}

std::optional<std::uint64_t> CMainFrame::AskInBackground(int id) {
  if (!console::PopupAsksServer(id) || !m_popupAskerMaker) return std::nullopt;
  PopupAsker asker = m_popupAskerMaker();
  if (!asker) return std::nullopt;
  const std::uint64_t ask = ++m_asks;
  const std::uint64_t generation = m_answersGeneration;
  std::thread([this, asker = std::move(asker), shared = m_askShared, ask, generation,
               id]() mutable {
    console::PopupAnswers answers;
    try {
      answers = asker(id);
    } catch (const std::exception& e) {
      spdlog::warn("[Remote] The questions of a menu failed: {}", e.what());
    }
    asker = nullptr;  // the fork closes on this thread
    std::lock_guard lock(shared->mutex);
    if (shared->alive)
      CallAfter([this, ask, generation, id, answers = std::move(answers)]() mutable {
        if (generation == m_answersGeneration) m_knownAnswers[id] = std::move(answers);
        OnPopupAnswered(ask);
      });
  }).detach();
  return ask;
}

void CMainFrame::OnPopupAnswered(std::uint64_t ask) {
  if (m_popupLoop != nullptr && m_waitedAsk == ask) m_popupLoop->ScheduleExit();
}

void CMainFrame::OnPopupWaitOver() {
  if (m_popupLoop != nullptr) m_popupLoop->ScheduleExit();
}

console::PopupAnswers CMainFrame::KnownAnswers(int id) const {
  auto it = m_knownAnswers.find(id);
  return it != m_knownAnswers.end() ? it->second : console::PopupAnswers{};
}

void CMainFrame::OnMenuCommand(wxCommandEvent& event) {
  if (!m_commands.Has(event.GetId())) return;
  if (m_popupOpen) {
    m_popupChoice = event.GetId();
    return;
  }
  RunCommandLater(event.GetId());
}

std::unique_ptr<wxMenu> CMainFrame::MakePopupMenu(int id) {
  return MakePopupMenu(id, console::AskPopup(id, m_collector, m_presets));
}

std::unique_ptr<wxMenu> CMainFrame::MakePopupMenu(int id, const console::PopupAnswers& answers) {
  if (!console::IsPopupCommand(id) || id == kCmdCollectorStartupPopup) return nullptr;
  const auto items = console::PopupItems(id, m_manager, answers, m_presetNames);
  auto menu = std::make_unique<wxMenu>();
  AppendItems(*menu, items);
  // Items of commands nobody handles yet show disabled, as the buttons do.
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) continue;
    if (wxMenu* sub = item->GetSubMenu()) {
      for (wxMenuItem* inner : sub->GetMenuItems())
        if (!inner->IsSeparator()) inner->Enable(m_commands.Has(inner->GetId()));
      continue;
    }
    item->Enable(m_commands.Has(item->GetId()));
  }
  return menu;
}

std::unique_ptr<wxMenu> CMainFrame::MakeKeyboardMenu() {
  auto menu = std::make_unique<wxMenu>();
  for (const console::Toolbar& toolbar : console::Toolbars()) {
    if (!m_layout.PageShown(toolbar.id)) continue;
    auto* page = new wxMenu;
    for (const console::ToolbarButton& button : toolbar.buttons) {
      if (!m_layout.ButtonShown(button.id)) continue;
      if (button.begins_group && page->GetMenuItemCount() > 0) page->AppendSeparator();
      const std::uint32_t tooltip =
          button.id == kCmdStorageFolderPopup ? m_layout.storage_tooltip : button.tooltip;
      const wxString caption = MenuText(LoadResString(button.caption));
      if (button.popup) {
        // A popup that asks a remote server shows the answers it had last, and asks again
        // for the next time; the keyboard menu never waits for the server.
        std::unique_ptr<wxMenu> popup = AskInBackground(button.id)
                                            ? MakePopupMenu(button.id, KnownAnswers(button.id))
                                            : MakePopupMenu(button.id);
        if (popup) page->Append(button.id, caption, popup.release(), ToWx(LoadResString(tooltip)));
        continue;
      }
      auto* item = new wxMenuItem(page, button.id, caption, ToWx(LoadResString(tooltip)));
      item->SetBitmap(CommandIcon(button.id, kMenuIconSize));
      page->Append(item);
      item->Enable(m_commands.Has(button.id));
    }
    menu->AppendSubMenu(page, MenuText(LoadResString(toolbar.caption)));
  }
  return menu;
}

void CMainFrame::OpenKeyboardMenu() {
  std::unique_ptr<wxMenu> menu = MakeKeyboardMenu();
  const wxPoint at = m_ribbon->GetPosition() + wxPoint(FromDIP(4), FromDIP(24));
  const int id = GetPopupMenuSelectionFromUser(*menu, at);
  if (id == wxID_NONE || !m_commands.Has(id)) return;
  // The page of the command comes to the front, as if its button had been clicked.
  for (const console::Toolbar& toolbar : console::Toolbars())
    for (const console::ToolbarButton& button : toolbar.buttons)
      if (button.id == id && m_layout.PageShown(toolbar.id))
        m_ribbon->SetActivePage(static_cast<std::size_t>(toolbar.id));
  RunCommandLater(id);
}

void CMainFrame::OnHelpKey(wxCommandEvent&) { ShowHelpTopic(this, &m_manager, "default"); }

void CMainFrame::DoSetSizeHints(int min_width, int min_height, int max_width, int max_height,
                                int inc_width, int inc_height) {
  // The toolkit keeps the least size of the whole window, the window manager's frame included,
  // and tells the window manager that size less the frame as it knows the frame at each call.
  // The least client size was turned into a window size before the first window was shown,
  // when no frame was known yet; the toolkit calls this again once the frame becomes known (and
  // whenever it changes) with the old least window size, which would make the least client
  // size the frame's size smaller. So the least window size is always made here from the least
  // client size and the frame known now.
  if (m_leastClientSize.x > 0 && m_leastClientSize.y > 0) {
    const wxSize least = LeastWindowSize(*this, m_leastClientSize);
    min_width = least.x;
    min_height = least.y;
  }
  wxFrame::DoSetSizeHints(min_width, min_height, max_width, max_height, inc_width, inc_height);
}

void CMainFrame::RestoreWindowSize() {
  const std::string state = m_manager.LoadWindowSize(kWindowSizeKey, kWindowSizeKey);
  if (state.empty() || state == "maximized") Maximize();
}

void CMainFrame::StoreWindowSize() {
  m_manager.SaveWindowSize(kWindowSizeKey, kWindowSizeKey, IsMaximized() ? "maximized" : "normal");
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  // Closed while a popup waits for its answers, inside the bar's click: the window closes
  // once that click is done with the bar.
  if (m_popupLoop != nullptr && event.CanVeto()) {
    m_closeAfterPopup = true;
    m_popupLoop->ScheduleExit();
    event.Veto();
    return;
  }
  StoreWindowSize();
  event.Skip();
}

void CMainFrame::StartMigrationTimer() { m_migrationTimer.StartOnce(500); }

void CMainFrame::OnMigrationTimer(wxTimerEvent&) {
  m_migrationTimer.Stop();
  CMigrateFromBrd6Dlg wizard(this);
  wizard.DoModal();
}

std::string CMainFrame::FrameTitle(IManager& manager) {
  const std::string base = LoadResString(12000);
  if (manager.IsLocal()) return LoadResString(11031) + " - " + base;
  if (manager.IsRemote()) {
    std::string title = manager.GetServerHost();
    const std::string role = manager.GetUserRole();
    if (!role.empty())
      title += " (" + LoadResString(11130) + " " + manager.GetRoleDisplayName(role) + ")";
    return title + " - " + base;
  }
  if (manager.IsStorageFolder()) return manager.GetStoragePath().string() + " - " + base;
  return base;
}

void CMainFrame::OnUpdateFrameTitle() { SetTitle(ToWx(FrameTitle(m_manager))); }

wxWindow* CMainFrame::OpenTab(TabKind kind, const std::string& caption, const view::Tab* tab,
                              bool closable) {
  const TabMaker& maker = TabKindMaker(kind);
  if (!maker) return nullptr;
  wxWindow* page = maker(m_tabs, tab);
  if (page == nullptr) return nullptr;
  m_open.push_back({page, kind, closable});
  m_tabs->AddPage(page, ToWx(caption), false);
  return page;
}

const CMainFrame::OpenTabRecord* CMainFrame::Record(wxWindow* page) const {
  auto it = std::find_if(m_open.begin(), m_open.end(),
                         [page](const OpenTabRecord& r) { return r.page == page; });
  return it != m_open.end() ? &*it : nullptr;
}

wxWindow* CMainFrame::FindTab(TabKind kind) const {
  // In tab order, not opening order: the user may have moved them.
  for (std::size_t i = 0; i < m_tabs->GetPageCount(); ++i) {
    wxWindow* page = m_tabs->GetPage(i);
    if (const OpenTabRecord* r = Record(page); r != nullptr && r->kind == kind) return page;
  }
  return nullptr;
}

void CMainFrame::ActivateTab(wxWindow* page) {
  const int index = m_tabs->GetPageIndex(page);
  if (index != wxNOT_FOUND) m_tabs->SetSelection(static_cast<std::size_t>(index));
}

void CMainFrame::CloseTabs(TabKind kind) {
  while (wxWindow* page = FindTab(kind)) {
    m_open.erase(std::remove_if(m_open.begin(), m_open.end(),
                                [page](const OpenTabRecord& r) { return r.page == page; }),
                 m_open.end());
    m_tabs->DeletePage(static_cast<std::size_t>(m_tabs->GetPageIndex(page)));
  }
}

void CMainFrame::SelectFirstTab() {
  if (m_tabs->GetPageCount() > 0) m_tabs->SetSelection(0);
}

std::vector<std::string> CMainFrame::TabCaptions() const {
  std::vector<std::string> captions;
  for (std::size_t i = 0; i < m_tabs->GetPageCount(); ++i)
    captions.push_back(FromWx(m_tabs->GetPageText(i)));
  return captions;
}

void CMainFrame::OnTabClose(wxAuiNotebookEvent& event) {
  wxWindow* page = m_tabs->GetPage(static_cast<std::size_t>(event.GetSelection()));
  if (const OpenTabRecord* r = Record(page); r != nullptr && !r->closable) {
    event.Veto();
    return;
  }
  wxCommandEvent closing(EVT_BRD_TAB_USER_CLOSE);
  closing.SetEventObject(page);
  page->GetEventHandler()->ProcessEvent(closing);
}

void CMainFrame::OnTabClosed(wxAuiNotebookEvent&) {
  // The notebook has destroyed the page; forget every record whose page is gone.
  m_open.erase(std::remove_if(m_open.begin(), m_open.end(),
                              [this](const OpenTabRecord& r) {
                                return m_tabs->GetPageIndex(r.page) == wxNOT_FOUND;
                              }),
               m_open.end());
}
