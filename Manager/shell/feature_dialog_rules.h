#pragma once
// The rules of the feature editor dialog, apart from its window: its title, the unsaved-change
// test, and the ".feature" files it exports and imports. Headless; any thread.

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

namespace console {

// An imported file is refused above this size, before it is parsed (file_too_large).
inline constexpr std::uintmax_t kFeatureImportLimit = 65536;

// "New Feature: <title>", "Edit Feature: <title>", or "<title> (Read Only)".
std::string FeatureDialogTitle(const std::string& editor_title, bool is_new, bool read_only);

// True when the editor's document differs from the one the dialog opened with (JSON value
// equality: members compare independent of their order).
bool FeatureDocumentChanged(const boost::json::value& opened, const boost::json::value& shown);

// The text written to an export file: the document as one line of compact JSON.
std::string FeatureExportText(const boost::json::value& document);

// What an import file holds.
struct FeatureImport {
  boost::json::value document;  // an object when `error` and `not_object` are unset
  std::string error;            // a read or parse failure, as its message
  bool not_object = false;      // valid JSON, but not an object
};
FeatureImport ReadFeatureImport(const std::filesystem::path& file);

}  // namespace console
