#pragma once
// CFPGFwd: the property grid that edits one feature of the server. It owns what every feature
// shares (the Feature category with Name, Description nested under it and Active; the message
// context and the message filter) and leaves the exporter part to one subclass per feature
// kind, which adds its categories in Create and reads and writes the whole feature document.
// The rules behind it are in Manager/Settings/feature_editor_rules.h.
//
// A host (the feature dialog, or a test's window) keeps the editor for its own lifetime and
// calls, in order: the constructor with the kind, Create once with the rectangle and parent of
// the editor's window, Load once with the stored, sample or imported document, GetHelpId, then
// GetCfg any number of times (with validation on OK; a CSetsError names the row to select).
// The editor's window belongs to its parent; the editor may outlive it. UI thread only.

#include <memory>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <wx/gdicmn.h>
#include <wx/weakref.h>

#include "Manager/app/grid/context_category.h"
#include "Manager/app/grid/filter_category.h"
#include "Manager/app/grid/property_grid.h"
#include "features/feature_cfg.h"

class wxPanel;
class wxPropertyCategory;

class CFPGFwd {
 public:
  // The grid verbs, by index.
  enum Verb : int { kCollapseAll = 0, kExpandAll = 1 };
  static constexpr int kGridId = 3078;

  explicit CFPGFwd(std::string kind);
  // Remembers which tracked categories were expanded, for the next editor of this process.
  virtual ~CFPGFwd();
  CFPGFwd(const CFPGFwd&) = delete;
  CFPGFwd& operator=(const CFPGFwd&) = delete;

  // Builds the editor's window (the grid with its help panel and the verb links) at `rect`
  // in `parent`, and the common categories. A subclass calls this first, then adds its own.
  virtual void Create(const wxRect& rect, wxWindow* parent);
  // The help topic; also the key of the grid's stored divider position.
  virtual std::string GetHelpId() const = 0;
  // The feature kind's title, for the host's caption.
  virtual std::string GetTitle() const = 0;
  // The whole feature document; with `validate` the first invalid value throws CSetsError
  // (name, context, filter, then the subclass's own checks).
  virtual boost::json::value GetCfg(bool validate) = 0;
  // Fills the common rows; the record's kind is not used.
  virtual void SetCommon(const feature::Cfg& cfg);
  // Fills the editor from a document: applied when its kind is the editor's, offered for
  // import when it holds the kind's previous-version object, otherwise left alone.
  virtual void Load(const boost::json::value& document) = 0;

  // The common record as shown, with the editor's kind and the kept suspended flag.
  feature::Cfg GetCommonCfg(bool validate);
  // What a verb link does: collapses, or expands, every visible row from the top.
  void OnVerb(int index);

  // The editor's window (null before Create or once its parent destroyed it).
  wxWindow* Window() const { return m_window.get(); }
  CPGGridManager* GridManager() const { return m_window ? m_manager : nullptr; }
  CPGGrid* Grid() const { return GridManager() != nullptr ? m_manager->Grid() : nullptr; }
  // The row named `key` (a CSetsError's item), or null.
  wxPGProperty* ItemByKey(const std::string& key) const;
  const std::string& Kind() const { return m_kind; }

  wxPropertyCategory* FeatureCategory() const { return m_featureCategory; }
  wxPGProperty* NameItem() const { return m_nameItem; }
  wxPGProperty* DescriptionItem() const { return m_descriptionItem; }
  CPGIActive* ActiveItem() const { return m_activeItem; }
  CPGCContext* ContextCategory() const { return m_contextCategory; }
  CPGCFilter* FilterCategory() const { return m_filterCategory; }

  // Where the context and filter rows list stored collections and groups; set before Create
  // (tests). Unset: the console's interfaces.
  CPGCContext::NameSource m_collectionNames;
  CPGIOriginators::GroupSource m_groupSource;

 protected:
  // The description pane's text while no row is selected.
  void SetGridHelp(const wxString& text);
  // A row that stays expanded: the user cannot collapse it, nor can "Collapse All".
  void KeepExpanded(wxPGProperty* row);
  // Asks whether a previous-version document is to be imported, with `title` as the box's
  // caption; true on Yes.
  bool AskImport(const wxString& title);

 private:
  // `action(editor, event)` as an event handler that does nothing once the editor is gone: the
  // window may outlive the editor.
  template <class F>
  auto WhileAlive(F action);
  void ShowGridHelp();
  void RememberExpansion();
  bool IsKeptExpanded(const wxPGProperty* row) const;

  std::string m_kind;
  std::vector<wxPGProperty*> m_trackedCategories;
  std::vector<bool> m_trackedExpanded;  // as last seen, for a window destroyed before the editor
  CPGIActive* m_activeItem = nullptr;
  bool m_suspended = false;
  wxPropertyCategory* m_featureCategory = nullptr;
  wxPGProperty* m_nameItem = nullptr;
  wxPGProperty* m_descriptionItem = nullptr;
  CPGCFilter* m_filterCategory = nullptr;
  CPGCContext* m_contextCategory = nullptr;

  wxWeakRef<wxWindow> m_window;
  CPGGridManager* m_manager = nullptr;
  wxString m_gridHelp;
  std::shared_ptr<CFPGFwd*> m_alive = std::make_shared<CFPGFwd*>(this);
};
