#pragma once
// What every host of settings pages does with the configuration document, apart from showing
// the pages: load every page in the host's fixed order (which may differ from the order the
// pages are shown in), build a new document from every page, and tell whether the pages hold
// changes. UI thread only.

#include <vector>

#include <boost/json/value.hpp>

#include "Manager/Settings/sets_page.h"

// A new configuration document: {"version":"7"} and nothing else.
boost::json::value NewSettingsDocument();

// Loads every page with `document`, in the order given.
void LoadSettingsPages(const std::vector<CSetsPage*>& order, const boost::json::value& document);

// A new document written by every page in the order given (CSetsPage::SaveChecked). Throws the
// first CSetsError, with its page set; the pages after it are not asked.
boost::json::value BuildSettingsDocument(const std::vector<CSetsPage*>& order, bool validate);

// Whether closing would lose edits: the document the pages write without validation differs
// from `loaded` (JSON equality). A page that refuses even without validation holds a value that
// was never loaded, so its CSetsError counts as a change rather than keeping the dialog open.
bool HasUnsavedChanges(const std::vector<CSetsPage*>& order, const boost::json::value& loaded);

// BuildSettingsDocument over `base`: when `base` is an object the new document starts as a copy
// of it, so members no page writes (hand edits, keys a newer server knows) are kept; "version"
// is "7" either way and every page replaces its own sections.
boost::json::value BuildSettingsDocumentOver(const std::vector<CSetsPage*>& order,
                                             const boost::json::value& base, bool validate);
