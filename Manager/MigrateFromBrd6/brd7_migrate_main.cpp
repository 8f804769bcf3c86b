// brd7-migrate: the migration from the previous version without a display, for servers without
// a desktop and for tests. It runs the same migration (or, with --dry-run, the same dry run) as
// the console's wizard and prints its lines on stdout.
//
// Exit code 0 when the run (or the dry run) succeeded, 1 when it did not, 2 on a usage error.

#include <iostream>
#include <string>
#include <string_view>

#include "Manager/MigrateFromBrd6/brd6_migrate.h"

namespace {

constexpr std::string_view kUsage =
    "usage: brd7-migrate [--dry-run]\n"
    "  Migrates the Brindle 6 data copied into $BRINDLE_PROGRAMDATA/Brindlex (see the\n"
    "  installation guide). --dry-run only checks and changes nothing.\n";

// The table's texts carry Windows line ends; a terminal wants plain ones.
void Print(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  for (char c : line)
    if (c != '\r') text.push_back(c);
  text.push_back('\n');
  std::cout << text << std::flush;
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
  const bool ok = dry_run ? brd6::Brd6DryRun(Print) : brd6::Brd6Migrate(Print);
  return ok ? 0 : 1;
}
