#pragma once
// The previous version's forwarders ("/forwarders/files", "db", "email", "syslog") become
// features: each named forwarder is converted onto its kind's default feature, its TLS client
// certificate and passwords are carried over, and it is written as a new feature file. The dry
// run walks the same way and only counts.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Manager/MigrateFromBrd6/brd6_certificates.h"
#include "Manager/MigrateFromBrd6/brd6_secrets.h"
#include "Manager/MigrateFromBrd6/log_sink.h"

namespace brd6 {

// What one run's forwarder step shares between its four kinds.
struct ForwarderStepContext {
  const boost::json::value& previous;
  const LogSink& log;
  Brd6CertImportState& certificates;
  Brd6PwdMigration& passwords;
  // The migration run.
  std::filesystem::path features_dir;
  std::int32_t failed = 0;
  std::int32_t migrated = 0;
  // The dry run.
  std::int32_t invalid = 0;
  bool ok = true;
  std::int32_t convertible = 0;
};

// Each kind's default feature document, as the console's records write it.
boost::json::value MakeFilesFeature();
boost::json::value MakeOdbcFeature();
boost::json::value MakeEmailFeature();
boost::json::value MakeSyslogFeature();

using FeatureBuilder = boost::json::value (*)();
using ForwarderConverter = void (*)(boost::json::value& feature, const boost::json::value& previous);

// Converts every object of the previous list at `list` (a JSON pointer) and writes a feature
// file for each one that has a name; a file that cannot be written costs that forwarder only.
void MigrateForwarderKind(ForwarderStepContext& context, std::string_view list,
                          FeatureBuilder build, ForwarderConverter convert);

// The same walk without writing: named forwarders count as convertible, unnamed ones and ones
// whose conversion fails as invalid (and clear `ok`).
void DryRunForwarderKind(ForwarderStepContext& context, std::string_view list,
                         FeatureBuilder build, ForwarderConverter convert);

// Raises the run's step counter and logs the step's title (a string-table text with "{}" for
// the step number).
void WriteStepLine(std::int32_t& step, std::uint32_t text_id, const LogSink& log);

}  // namespace brd6
