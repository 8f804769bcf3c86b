#pragma once
// The check of a feature configuration that a client sends, before it is stored: a file the
// feature manager refuses, or a feature that fails at its start for a reason the request
// already shows, is refused with what is wrong instead. Any thread.

#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

namespace strg {
class IndexIntf;
}

namespace core {

// Why `document` cannot be stored as a feature's configuration; nullopt when it can. Refused:
// a document that is not an object; a number that a feature file cannot hold (one that does
// not read back after writing); a "kind" that is not a known one; a "filter" that is
// not an object, or whose expression is not a text or does not compile; a template or filter
// of the "exp" section that does not compile (for the ODBC kind, a command whose SQL template
// the exporter cannot use). The message names the member, e.g. "exp.commands[0].format".
// `index` resolves the names that expressions refer to (groups, field collections).
// "a string", "an object", "a number", ... for a message about a value of the wrong kind.
const char* JsonKindName(const boost::json::value& v);

std::optional<std::string> FeatureDocumentProblem(const boost::json::value& document,
                                                  strg::IndexIntf& index);

}  // namespace core
