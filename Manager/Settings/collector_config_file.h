#pragma once
// What the collector settings dialog does with a file it imports, without windows: a document
// of this version replaces the pages' values, an export of the previous major version is
// converted into the current document on request, anything else is ignored.

#include <boost/json/fwd.hpp>

enum class CollectorImportKind {
  kCurrent,   // "version" is the string "7" and "collector" exists
  kPrevious,  // otherwise, when "core" exists
  kIgnored,
};

CollectorImportKind ClassifyCollectorImport(const boost::json::value& file);

// `current` with the previous version's collector, queue, preprocessor and listener settings
// of `previous` written into it; the other members of `current` stay.
boost::json::value ConvertCollectorImport(boost::json::value current,
                                          const boost::json::value& previous);
