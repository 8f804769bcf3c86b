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
  // The migration run's feature folder (the dry run writes nothing).
  std::filesystem::path features_dir;
  // Both runs count alike: the dry run counts what the run would migrate and leave out.
  std::int32_t failed = 0;
  std::int32_t migrated = 0;
  bool ok = true;  // cleared by every forwarder left out
};

// Each kind's default feature document, as the console's records write it.
boost::json::value MakeFilesFeature();
boost::json::value MakeOdbcFeature();
boost::json::value MakeEmailFeature();
boost::json::value MakeSyslogFeature();

using FeatureBuilder = boost::json::value (*)();
using ForwarderConverter = void (*)(boost::json::value& feature, const boost::json::value& previous);

// Converts every object of the previous list at `list` (a JSON pointer) and writes a feature
// file for each one that has a name; a forwarder without a name, one whose conversion fails and
// a file that cannot be written cost that forwarder only, each with its WARNING line.
void MigrateForwarderKind(ForwarderStepContext& context, std::string_view list,
                          FeatureBuilder build, ForwarderConverter convert);

// The same walk, lines and counts without writing.
void DryRunForwarderKind(ForwarderStepContext& context, std::string_view list,
                         FeatureBuilder build, ForwarderConverter convert);

// Raises the run's step counter and logs the step's title (a string-table text with "{}" for
// the step number).
void WriteStepLine(std::int32_t& step, std::uint32_t text_id, const LogSink& log);

}  // namespace brd6
