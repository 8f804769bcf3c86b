#pragma once
// Whether a collector.config.json text would be taken by the collector, checked with the
// readers the collector applies it with, so that whoever writes the file for it (the server's
// management API) can refuse what the collector would refuse or would take as "no listeners".
// Any thread; nothing is applied or logged.

#include <optional>
#include <string>

#include <boost/json/fwd.hpp>

namespace core {

// Why the collector would not apply `config` as its sender meant; nothing when it would. Refused:
// a value that is not an object; no "network" array (the collector would stop every listener:
// that takes an explicit empty array); a "collector" or "logging" section with a key its reader
// refuses; a "network" list the receiver reader cannot take.
std::optional<std::string> CollectorConfigProblem(const boost::json::value& config);

// Reads `config` with every reader the collector applies a configuration with ("collector",
// "logging", "preprocessor", "queue", "network"), the result unused: with a ReadNotes open on
// the thread, each key they ask for is listed and each one they do not take is noted.
void ReadCollectorConfigDocument(const boost::json::value& config);

}  // namespace core
