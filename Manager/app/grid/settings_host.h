#pragma once
// What a dialog that hosts settings pages (the server and collector settings dialogs) does with
// them, apart from its own page selector and buttons:
//   1. the pages are members of the dialog, constructed with it;
//   2. CreatePages creates each page, in display order, inside a placeholder window that the
//      dialog's sizer places and resizes, and hides it;
//   3. the load and save order is fixed by the host and may differ from the display order;
//   4. Load gives every page the same document, in that order, and keeps it as the loaded one,
//      with what the untouched pages would write of it (what the file means: the keys it
//      leaves out read as their defaults);
//   5. ShowPage shows exactly one page (OnActivate first, then the focus);
//   6. BuildDocument writes {"version":"7"} and then every page, in order (SaveChecked);
//   7. a CSetsError is reported: its page shown, its row made visible and selected, a message
//      box with the error's text (exclamation), then the focus in the row's edit box with the
//      text selected; no document comes out and the dialog stays open;
//   8. the page windows go with the dialog window, the page objects with the dialog object.
// RunModal runs the dialog registered as an open dialog, so a lost session ends it. UI thread.

#include <functional>
#include <optional>
#include <vector>

#include <boost/json/value.hpp>
#include <wx/string.h>

#include "Manager/app/grid/sets.h"

class wxDialog;
class wxSizer;

class SettingsHost {
 public:
  // `load_order`: the pages in the order they are loaded and saved; all belong to `dialog`.
  SettingsHost(wxDialog& dialog, std::vector<CSets*> load_order);

  // Creates the pages inside `placeholder` (which gets a sizer holding them), in display
  // order, hidden. `display_order` holds the same pages as the load order.
  void CreatePages(wxWindow& placeholder, std::vector<CSets*> display_order);

  void Load(const boost::json::value& document);
  const boost::json::value& Loaded() const { return loaded_; }

  // Shows `page` and hides the one shown before; a page already shown only gets the focus.
  void ShowPage(CSets& page);
  CSets* ShownPage() const { return shown_; }
  const std::vector<CSets*>& DisplayOrder() const { return display_order_; }
  // Called whenever a page comes to the front (ShowPage, an error report), so the dialog's
  // page selector can follow.
  std::function<void(CSets& page)> on_page_shown;

  // The document of all pages, or nothing after reporting a CSetsError with `caption` as the
  // message box's caption (empty: the page's title).
  std::optional<boost::json::value> BuildDocument(bool validate, const wxString& caption);
  // Whether closing would lose edits: the unvalidated document differs both from the loaded
  // one and from what the pages wrote of it right after Load (a file that leaves keys out, as
  // a new installation's does, is no change), or a page refuses even without validation (that
  // counts as a change; nothing is shown).
  bool HasUnsavedChanges() const;
  // Whether `document`, built by BuildDocument, says what the loaded document says: Apply
  // then has nothing to store.
  bool SameAsLoaded(const boost::json::value& document) const;
  // Step 7 above; an error whose page is not among the host's shows nothing. An empty
  // `caption` stands for the title of the error's page.
  void ReportError(const CSetsError& error, const wxString& caption);
  // With this set, step 6 starts from the loaded document instead of an empty one, so its
  // members that no page writes are saved again (BuildSettingsDocumentOver); the unsaved-change
  // test compares what would then be saved.
  bool keep_unwritten_members = false;

  // Runs the dialog modally, registered among the open dialogs; returns ShowModal's code.
  int RunModal();

 private:
  std::vector<CSetsPage*> Contracts() const;

  wxDialog& dialog_;
  std::vector<CSets*> load_order_;
  std::vector<CSets*> display_order_;
  CSets* shown_ = nullptr;
  boost::json::value loaded_;
  boost::json::value untouched_;  // the pages' document right after Load; null if they refused
};
