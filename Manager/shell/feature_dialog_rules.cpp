/*
 * Builds the feature editor's title, compares its documents and converts them to and from export
 * text. Import reports failure through the fields of FeatureImport, so a caller checks those
 * before using the document.
 */
#include "Manager/shell/feature_dialog_rules.h"

#include <utility>

#include <boost/json.hpp>

#include "Manager/common/res_strings.h"
#include "core/files.h"

namespace console {

std::string FeatureDialogTitle(const std::string& editor_title, bool is_new, bool read_only) {
  // Tested first, so read_only overrides is_new.
  if (read_only) return editor_title + " (" + LoadResString(31108) + ")";
  return LoadResString(is_new ? 15000 : 15001) + ": " + editor_title;
}

bool FeatureDocumentChanged(const boost::json::value& opened, const boost::json::value& shown) {
  return opened != shown;
}

std::string FeatureExportText(const boost::json::value& document) {
  return boost::json::serialize(document);
}

FeatureImport ReadFeatureImport(const std::filesystem::path& file) {
  FeatureImport import;
  auto read = core::ReadJsonFile(file, kFeatureImportLimit);
  if (!read) {
    import.error = read.error().message();
    return import;
  }
  // Parsed but unusable input sets only the flag; `document` stays null and `error` empty.
  if (!read->is_object()) {
    import.not_object = true;
    return import;
  }
  import.document = std::move(*read);
  return import;
}

}  // namespace console
