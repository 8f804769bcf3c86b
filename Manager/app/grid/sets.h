#pragma once
// CSets: the window of a settings page. A page is constructed with its host dialog (a member of
// it, never copied), created once by the host with Create, then loaded and saved through the
// page contract (Manager/Settings/sets_page.h) it meets. Its window is a property grid with
// the help panel below it (the selected row's description, or the page's description while no
// row is selected) and, when the page has verbs, a row of links under the grid.
//
// A page's Create calls CreateGrid first (title, description, control id, divider), then adds
// its categories and rows. It never loads data in Create: rows show the working copy's
// construction values until Load. Rows report errors by their names: a CSetsError's `item` is
// the row's property name, "<parent>.<child>" for a child row (ItemByKey finds it). UI thread
// only.

#include <functional>
#include <string>

#include <wx/event.h>
#include <wx/panel.h>

#include "Manager/Settings/grid_metrics.h"
#include "Manager/Settings/sets_page.h"
#include "Manager/app/grid/property_grid.h"

class wxBoxSizer;

class CSets : public wxPanel, public CSetsPage {
 public:
  // The page title a host shows in its page list; empty until Create.
  wxString title;

  // Creates the page's window under `parent` and all its rows.
  virtual void Create(wxWindow* parent) = 0;

  CPGGridManager* GridManager() const { return grid_manager_; }
  CPGGrid* Grid() const;
  // The row named `key`, or null.
  wxPGProperty* ItemByKey(const std::string& key) const;
  // The heights the grid's panels got for the screen's DPI.
  const PropertyGridPanels& Panels() const { return panels_; }
  // The links under the grid; the panel shows once the page has a verb.
  wxWindow* VerbsPanel() const { return verbs_; }

 protected:
  CSets() = default;

  // The common part of every page's Create: `title`, the page window under `parent`, the grid
  // with the page's control id, scaled for the DPI and painted in the console's colours, the
  // divider at `divider` of the width (0.3 or 0.4), and `description` in the help panel.
  void CreateGrid(wxWindow* parent, int control_id, const wxString& page_title,
                  const wxString& description, double divider);
  // Adds a link under the grid that runs `action`.
  void AddVerb(const wxString& caption, std::function<void()> action);

 private:
  void ShowPageDescription();

  CPGGridManager* grid_manager_ = nullptr;
  wxPanel* verbs_ = nullptr;
  wxBoxSizer* verbs_sizer_ = nullptr;
  PropertyGridPanels panels_;
  wxString description_;
};

// A page asks its settings dialog to show another of its pages: posted to the page's top-level
// window with the id kSetsSelectPageId and the page's index (display order) as the event's int.
inline constexpr int kSetsSelectPageId = 2730;
wxDECLARE_EVENT(EVT_SETS_SELECT_PAGE, wxCommandEvent);
