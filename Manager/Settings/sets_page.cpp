/*
 * Names the failing page in a save error and gives pages access to their sections by JSON pointer.
 */
#include "Manager/Settings/sets_page.h"

#include <boost/json.hpp>

#include "core/configuration_v6/json_pointer.h"

namespace json = boost::json;

void CSetsPage::SaveChecked(json::value& document, bool validate) {
  try {
    Save(document, validate);
  } catch (CSetsError& e) {
    e.page = this;
    // Rethrows the same object, caught by reference, so the page set above reaches the host.
    throw;
  }
}

const json::object* FindSection(const json::value& document, std::string_view pointer) {
  const json::value* v = core::v6::FindPointer(document, pointer);
  return v != nullptr ? v->if_object() : nullptr;
}

bool StoreSection(json::value& document, std::string_view pointer, json::value section) {
  return core::v6::WritePointer(document, pointer, std::move(section));
}
