/*
 * Builds and runs the grid rows that feature editors share: Create makes the window and rows,
 * SetCommon writes a record into them and GetCommonCfg reads them back. Both use row pointers that
 * Create sets, so Create has to come first. Window and editor may go in either order: handlers
 * wrapped by WhileAlive do nothing once the editor is gone, and Grid and GridManager return null
 * once the window is. The expansion of the tracked categories is copied as it changes, so the
 * destructor can save it even without a window.
 */
#include "Manager/app/server/feature_editor.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <wx/hyperlink.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include "Manager/Settings/feature_editor_rules.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/base/wx_text.h"
#include "Manager/common/res_strings.h"

namespace {

wxString FwdRes(std::uint32_t id) { return ToWx(LoadResString(id)); }

// The `index`-th row a person sees from the top (children of collapsed and hidden rows are
// not seen), or null. Asked again after every change, since collapsing and expanding change
// what follows.
wxPGProperty* VisibleRowAt(wxPropertyGrid& grid, std::size_t index) {
  // Counts from 0 and starts at the top on each call. With two visible rows, index 1 gives the
  // second and index 2 runs off the end and gives null, which is how OnVerb knows it has finished.
  std::size_t i = 0;
  for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
    if (i++ == index) return *it;
  }
  return nullptr;
}

}  // namespace

// The return type is deduced, so this definition has to stand above its first use in Create.
template <class F>
auto CFPGFwd::WhileAlive(F action) {
  // The handler keeps a weak_ptr: a shared_ptr would hold the count above zero after the editor is
  // destroyed, and the lock would then hand out a dangling pointer.
  return [alive = std::weak_ptr<CFPGFwd*>(m_alive), action](auto& event) {
    if (std::shared_ptr<CFPGFwd*> self = alive.lock()) action(**self, event);
  };
}

CFPGFwd::CFPGFwd(std::string kind) : m_kind(std::move(kind)) {}

// If the window went first, RememberExpansion returns early and the last copy taken while it lived
// is saved.
CFPGFwd::~CFPGFwd() {
  RememberExpansion();
  sets::SaveTrackedExpansion(m_trackedExpanded);
}

void CFPGFwd::Create(const wxRect& rect, wxWindow* parent) {
  auto* panel = new wxPanel(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(),
                            wxTAB_TRAVERSAL);
  m_window = panel;
  // The divider keeps its share of the width as the window grows, until the user moves it.
  m_manager = new CPGGridManager(panel, kGridId, wxDefaultPosition, wxDefaultSize,
                                 wxPG_DEFAULT_STYLE | wxPG_SPLITTER_AUTO_CENTER);
  auto* verbs = new wxPanel(panel);
  auto* verbs_sizer = new wxBoxSizer(wxHORIZONTAL);
  verbs->SetSizer(verbs_sizer);
  const PropertyGridPanels panels = SetUpPropertyGrid(*m_manager, verbs);
  verbs->SetMinSize(wxSize(-1, panels.verbs_height));
  CPGGrid* grid = m_manager->Grid();
  // The two columns share the width 40 to 60, so 500 pixels split into about 200 for captions and
  // 300 for values.
  grid->SetColumnProportion(0, 40);
  grid->SetColumnProportion(1, 60);

  const int gap = panel->FromDIP(6);
  const std::pair<int, std::uint32_t> verb_links[] = {{kCollapseAll, 31008},
                                                      {kExpandAll, 31007}};
  for (const auto& [index, caption] : verb_links) {
    auto* link = new wxHyperlinkCtrl(verbs, wxID_ANY, FwdRes(caption), FwdRes(caption),
                                     wxDefaultPosition, wxDefaultSize,
                                     wxHL_ALIGN_LEFT | wxBORDER_NONE);
    link->SetBackgroundColour(CPGPaintTheme::kPanelBackground);
    // A verb is a command, never an address for the browser.
    link->Bind(wxEVT_HYPERLINK, WhileAlive([index = index](CFPGFwd& self, wxHyperlinkEvent&) {
                 self.OnVerb(index);
               }));
    verbs_sizer->Add(link, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, gap);
  }
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_manager, 1, wxEXPAND);
  top->Add(verbs, 0, wxEXPAND);
  panel->SetSizer(top);
  panel->Layout();

  m_featureCategory = new wxPropertyCategory(FwdRes(15005), "feature");
  m_featureCategory->SetHelpString(FwdRes(15006));
  grid->Append(m_featureCategory);
  // Asked before the push below, so the size is this category's own index, 0.
  const bool feature_expanded = sets::TrackedCategoryStartsExpanded(m_trackedCategories.size());
  m_trackedCategories.push_back(m_featureCategory);

  m_nameItem = grid->AppendIn(m_featureCategory, new wxStringProperty(FwdRes(31018), "name"));
  m_nameItem->SetHelpString(FwdRes(31019));
  m_descriptionItem =
      grid->AppendIn(m_nameItem, new wxStringProperty(FwdRes(31020), "description"));
  m_descriptionItem->SetHelpString(FwdRes(31021));
  m_activeItem = new CPGIActive(LoadResString(14965), false);
  m_activeItem->SetTexts(LoadResString(31011), LoadResString(31012));
  m_activeItem->SetHelpString(FwdRes(14966));
  grid->AppendIn(m_featureCategory, m_activeItem);
  grid->Expand(m_nameItem);
  // Only a row with children collapses.
  if (!feature_expanded) grid->Collapse(m_featureCategory);

  m_contextCategory = new CPGCContext();
  m_contextCategory->m_collectionNames = m_collectionNames;
  grid->Append(m_contextCategory);
  m_contextCategory->Create();

  m_filterCategory = new CPGCFilter("ui-feature-filter");
  m_filterCategory->m_name = LoadResString(15002);
  m_filterCategory->m_groupSource = m_groupSource;
  grid->Append(m_filterCategory);
  m_filterCategory->AddChildItems();
  m_filterCategory->SetHelpString(FwdRes(15003));

  // A first copy, so that a window destroyed before any row is collapsed or expanded still leaves
  // a state to save.
  RememberExpansion();
  m_manager->Bind(wxEVT_PG_ITEM_COLLAPSED,
                  WhileAlive([](CFPGFwd& self, wxPropertyGridEvent& event) {
                    event.Skip();
                    wxPGProperty* row = event.GetProperty();
                    // Re-opened once the grid's own handling of the click is over.
                    if (self.IsKeptExpanded(row)) {
                      self.m_manager->CallAfter(
                          [alive = std::weak_ptr<CFPGFwd*>(self.m_alive), row] {
                            if (auto editor = alive.lock())
                              if (CPGGrid* grid = (*editor)->Grid()) grid->Expand(row);
                          });
                    }
                    self.RememberExpansion();
                  }));
  m_manager->Bind(wxEVT_PG_ITEM_EXPANDED,
                  WhileAlive([](CFPGFwd& self, wxPropertyGridEvent& event) {
                    event.Skip();
                    self.RememberExpansion();
                  }));
  // wx clears the help panel when the selection goes; the editor's help takes its place.
  m_manager->Bind(wxEVT_PG_SELECTED, WhileAlive([](CFPGFwd& self, wxPropertyGridEvent& event) {
                    event.Skip();
                    if (event.GetProperty() != nullptr) return;
                    // Delayed because the manager clears the help panel after this handler
                    // returns. ShowGridHelp looks at the selection again, since another row may be
                    // selected by then.
                    self.m_manager->CallAfter([alive = std::weak_ptr<CFPGFwd*>(self.m_alive)] {
                      if (auto editor = alive.lock()) (*editor)->ShowGridHelp();
                    });
                  }));
}

// The text is kept as well as shown, because it has to come back each time the selection is
// cleared.
void CFPGFwd::SetGridHelp(const wxString& text) {
  m_gridHelp = text;
  ShowGridHelp();
}

void CFPGFwd::ShowGridHelp() {
  CPGGridManager* manager = GridManager();
  if (manager == nullptr || manager->GetGrid()->GetSelection() != nullptr) return;
  manager->SetDescription(ToWx(GetTitle()), m_gridHelp);
}

// The mark is stored on the row itself; the collapse handler and OnVerb read it back through
// IsKeptExpanded.
void CFPGFwd::KeepExpanded(wxPGProperty* row) {
  if (row == nullptr) return;
  SetAlwaysExpanded(*row);
  if (CPGGrid* grid = Grid()) grid->Expand(row);
}

bool CFPGFwd::IsKeptExpanded(const wxPGProperty* row) const {
  return row != nullptr && IsAlwaysExpanded(*row);
}

void CFPGFwd::RememberExpansion() {
  if (GridManager() == nullptr) return;
  // Rebuilt in the order of m_trackedCategories, so position i belongs to category i. Without a
  // window the row pointers are dead, hence the return above.
  m_trackedExpanded.clear();
  for (const wxPGProperty* category : m_trackedCategories)
    m_trackedExpanded.push_back(category->IsExpanded());
}

bool CFPGFwd::AskImport(const wxString& title) {
  wxWindow* owner = Window() != nullptr ? wxGetTopLevelParent(Window()) : nullptr;
  wxMessageDialog ask(owner, ToWxLines(LoadResString(15021)), title,
                      wxYES_NO | wxICON_QUESTION);
  return ask.ShowModal() == wxID_YES;
}

wxPGProperty* CFPGFwd::ItemByKey(const std::string& key) const {
  CPGGrid* grid = Grid();
  if (grid == nullptr || key.empty()) return nullptr;
  // Names include parents that are not categories: Description is found as "name.description",
  // while Name, directly under its category, is just "name".
  return grid->GetPropertyByName(ToWx(key));
}

void CFPGFwd::SetCommon(const feature::Cfg& cfg) {
  m_nameItem->SetValue(ToWx(cfg.name));
  m_descriptionItem->SetValue(ToWx(cfg.description));
  m_activeItem->SetYes(cfg.active);
  m_contextCategory->SetContext(cfg.context);
  m_filterCategory->SetFilter(cfg.filter);
  // The flag has no row among the common ones; it is held here so that GetCommonCfg returns what
  // was loaded.
  m_suspended = cfg.suspended;
}

feature::Cfg CFPGFwd::GetCommonCfg(bool validate) {
  sets::FeatureCommonValues values;
  values.name = FromWx(m_nameItem->GetValueAsString());
  // Without validation an empty name passes, so a half-filled editor can still be read.
  if (validate && values.name.empty())
    throw CSetsError{FromWx(m_nameItem->GetName()), LoadResString(31017)};
  values.description = FromWx(m_descriptionItem->GetValueAsString());
  values.context = m_contextCategory->GetContext(validate);
  values.filter = m_filterCategory->GetFilter(validate);
  values.active = m_activeItem->IsYes();
  values.suspended = m_suspended;
  return sets::MakeFeatureCfg(m_kind, values);
}

void CFPGFwd::OnVerb(int index) {
  CPGGrid* grid = Grid();
  if (grid == nullptr || (index != kCollapseAll && index != kExpandAll)) return;
  wxPGProperty* selected = grid->GetSelection();
  // Rows are looked up afresh at each step. Expanding row 0 makes its first child row 1, so nested
  // rows are opened too; collapsing row 0 makes the next category row 1, and rows hidden inside
  // keep their own state.
  for (std::size_t i = 0;; ++i) {
    wxPGProperty* row = VisibleRowAt(*grid, i);
    if (row == nullptr) break;
    if (index == kExpandAll)
      grid->Expand(row);
    else if (!IsKeptExpanded(row))
      grid->Collapse(row);
  }
  // A selection inside a collapsed row would leave its editor floating over other rows.
  if (selected != nullptr && !selected->IsVisible()) grid->ClearSelection();
  RememberExpansion();
}
