/*
 * Keeps a notebook of tabs beside a list of records, m_open, that holds each opened page's kind
 * and whether the user may close it. OpenTab writes to both, while FindTab and OnTabClose look a
 * page up through Record. A page leaves both either through CloseTabs or through the user's close,
 * which runs OnTabClose and then OnTabClosed. The title is worked out afresh from the manager's
 * connection mode on every UpdateUI, so the caller has to call that after a change of mode.
 */
#include "Manager/app/main_frame.h"

#include <algorithm>

#include <wx/aui/auibook.h>
#include <wx/sizer.h>

#include "Manager/app/wx_text.h"
#include "Manager/common/res_strings.h"
#include "Manager/shell/interfaces.h"

CMainFrame::CMainFrame(IManager& manager)
    : wxFrame(nullptr, wxID_ANY, ToWx(LoadResString(12000))),
      m_manager(manager),
      m_migrationTimer(this, kMigrationTimerId) {
  // The close button sits on the active tab only; tabs that must stay (General, Storage)
  // refuse the close (OnTabClose).
  m_tabs = new wxAuiNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                                 wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxAUI_NB_WINDOWLIST_BUTTON);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_tabs, 1, wxEXPAND);
  SetSizer(sizer);
  // The first event comes while the page still exists and can be vetoed; the second comes once it
  // is gone, when m_open has to catch up.
  m_tabs->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &CMainFrame::OnTabClose, this);
  m_tabs->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSED, &CMainFrame::OnTabClosed, this);
  Bind(wxEVT_TIMER, &CMainFrame::OnMigrationTimer, this, kMigrationTimerId);
  SetClientSize(FromDIP(wxSize(1000, 700)));
}

// The timer fires a single time; a call while it is still running starts the half second again.
void CMainFrame::StartMigrationTimer() { m_migrationTimer.StartOnce(500); }

void CMainFrame::OnMigrationTimer(wxTimerEvent&) {
  m_migrationTimer.Stop();
  // The previous version's migration wizard opens here once the console has it.
}

void CMainFrame::UpdateUI() { OnUpdateFrameTitle(); }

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
  // The maker gets the notebook as parent, so the page belongs to the notebook and is destroyed
  // with it.
  wxWindow* page = maker(m_tabs, tab);
  if (page == nullptr) return nullptr;
  // The record goes in before AddPage, so a handler that runs while the page is added can already
  // find its kind. The page is added without being selected; ActivateTab does that.
  m_open.push_back({page, kind, closable});
  m_tabs->AddPage(page, ToWx(caption), false);
  return page;
}

// The pointer leads into m_open and holds only until the next tab is opened or closed. Null means
// the page was not added through OpenTab.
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
  // Erasing the record first makes FindTab pass over this page next time, so the loop ends.
  // DeletePage does not go through OnTabClose, so tabs that refuse the user's close go too.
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
  if (const OpenTabRecord* r = Record(page); r != nullptr && !r->closable) event.Veto();
}

void CMainFrame::OnTabClosed(wxAuiNotebookEvent&) {
  // The notebook has destroyed the page; forget every record whose page is gone.
  m_open.erase(std::remove_if(m_open.begin(), m_open.end(),
                              [this](const OpenTabRecord& r) {
                                // The stored pointer serves as an address to look up; the
                                // destroyed window itself is not touched.
                                return m_tabs->GetPageIndex(r.page) == wxNOT_FOUND;
                              }),
               m_open.end());
}
