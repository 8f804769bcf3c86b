// brd7-migrate: the migration from the previous version without a display, for servers without
// a desktop (and under systemd, where the console's wizard is never offered) and for tests. It
// runs the same migration (or, with --dry-run, the same dry run) as the console's wizard, prints
// its lines on stdout and ends them as the wizard does. A migration that succeeded leaves its
// log where the wizard leaves its own, so neither the console nor this program offers to run it
// a second time. The libraries' own log lines would land between the steps: only their
// warnings and errors are shown, on stderr.
//
// Exit code 0 when the run (or the dry run) succeeded, 1 when it failed, left items out (the
// run is then done with all the same) or was refused, 2 on a usage error.
//
// For the tests that kill a run at a chosen place: with BRD_MIGRATE_TEST_KILL_AFTER set, the
// program kills itself (SIGKILL, nothing cleaned up) right after printing the first line that
// begins with that text ("STEP 7:", say).

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include <filesystem>
#include <memory>
#include <iostream>
#include <system_error>
#include <string>
#include <string_view>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "Manager/MigrateFromBrd6/brd6_migrate.h"

namespace {

constexpr std::string_view kUsage =
    "usage: brd7-migrate [--dry-run]\n"
    "  Migrates the Brindle 6 data copied into $BRINDLE_PROGRAMDATA/Brindlex (see the\n"
    "  installation guide). --dry-run only checks and changes nothing.\n";

// The table's texts carry Windows line ends; a terminal wants plain ones.
std::string PlainLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  for (char c : line)
    if (c != '\r') text.push_back(c);
  return text;
}

// The libraries log through the default logger, which prints every line on stdout: keep their
// warnings and errors, on stderr, apart from the run's lines.
void QuietLibraryLog() {
  auto logger = std::make_shared<spdlog::logger>(
      "brd7-migrate", std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_level(spdlog::level::warn);
  logger->set_pattern("brd7-migrate: %l: %v");
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace

int main(int argc, char** argv) {
  bool dry_run = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--dry-run") {
      dry_run = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "brd7-migrate: unknown argument: " << arg << "\n" << kUsage;
      return 2;
    }
  }
  // What the migration creates in the data folder gets the services' modes: the folder's group
  // and no one else (folders 0770, files 0660), also when it runs as root.
  ::umask(007);
  QuietLibraryLog();
  std::error_code ec;
  const std::filesystem::path done_log = brd6::MigrationLogFile();
  if (!dry_run && std::filesystem::exists(done_log, ec)) {
    std::cerr << "brd7-migrate: the migration was already run or skipped on this computer; its "
                 "log is "
              << done_log.string()
              << ". Running it again would import everything a second time. To run it anyway, "
                 "remove that file first.\n";
    return 1;
  }
  std::string log_text;
  const char* kill_after = std::getenv("BRD_MIGRATE_TEST_KILL_AFTER");
  const std::string_view kill_at = kill_after != nullptr ? kill_after : "";
  const brd6::LogSink print = [&log_text, kill_at](std::string_view line) {
    const std::string text = PlainLine(line);
    std::cout << text << '\n' << std::flush;
    if (!log_text.empty()) log_text += '\n';
    log_text += text;
    if (!kill_at.empty() && std::string_view(text).starts_with(kill_at)) ::raise(SIGKILL);
  };
  if (dry_run) return brd6::Brd6DryRun(print) ? 0 : 1;  // it writes its own end line
  const brd6::MigrationResult result = brd6::Brd6Migrate(print);
  print(brd6::FormatMigrationEnd(result));
  // A completed run is done with, also when it left items out: a second one would find the
  // storage index it made.
  if (result.completed) {
    if (const auto written = brd6::WriteMigrationLog(log_text)) {
      std::cerr << "brd7-migrate: the migration completed, but its log could not be written to "
                << done_log.string() << ": " << written.message() << "\n";
    }
  }
  return result.completed && result.failed_items == 0 ? 0 : 1;
}
