/*
 * Runs a host's pages, in the given order, over one configuration document: to load them, to build
 * a new document, or to write over a copy of an existing one. The test for unsaved changes is
 * itself a build without validation, compared with the loaded document.
 */
#include "Manager/Settings/settings_document.h"

#include <boost/json.hpp>

namespace json = boost::json;

json::value NewSettingsDocument() { return json::object{{"version", "7"}}; }

void LoadSettingsPages(const std::vector<CSetsPage*>& order, const json::value& document) {
  for (CSetsPage* page : order) page->Load(document);
}

json::value BuildSettingsDocument(const std::vector<CSetsPage*>& order, bool validate) {
  json::value document = NewSettingsDocument();
  for (CSetsPage* page : order) page->SaveChecked(document, validate);
  return document;
}

bool HasUnsavedChanges(const std::vector<CSetsPage*>& order, const json::value& loaded) {
  try {
    return BuildSettingsDocument(order, false) != loaded;
  } catch (const CSetsError&) {
    return true;
  }
}

json::value BuildSettingsDocumentOver(const std::vector<CSetsPage*>& order,
                                      const json::value& base, bool validate) {
  // A base that is not an object gives way to an empty one, because as_object() below needs an
  // object.
  json::value document = base.is_object() ? base : json::value(json::object());
  document.as_object()["version"] = "7";
  for (CSetsPage* page : order) page->SaveChecked(document, validate);
  return document;
}
