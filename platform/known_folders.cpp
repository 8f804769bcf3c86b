/*
 * Resolves folders by trying environment overrides first and falling back to fixed paths, the
 * password database or the running program's own location. An empty path means that no source gave
 * an answer.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// An environment variable that is set and not empty.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

fs::path HomeDir() {
  if (const char* home = Env("HOME")) return home;
  // Holds the strings that pw points to, so the path must be built from pw_dir before this buffer
  // goes away.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

}  // namespace

fs::path CommonAppDataDir() {
  if (const char* dir = Env("BRINDLE_PROGRAMDATA")) return dir;
  return "/var/lib";
}

fs::path RoamingAppDataDir() {
  if (const char* dir = Env("BRINDLE_APPDATA")) return dir;
  if (const char* dir = Env("XDG_CONFIG_HOME")) return dir;
  fs::path home = HomeDir();
  // Joining an empty home would give the relative path ".config", which depends on the current
  // folder.
  return home.empty() ? fs::path{} : home / ".config";
}

fs::path InstallLocation() {
  if (const char* dir = Env("BRINDLE_INSTALL_DIR")) return dir;
  auto program = ProgramPath();
  if (!program) return {};
  fs::path folder = program->parent_path();
  // For example, /opt/app/bin/server gives /opt/app.
  if (folder.filename() == "bin") return folder.parent_path();
  return {};
}

boost::system::result<fs::path> ProgramPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return boost::system::error_code(ec.value(), boost::system::system_category());
  return p;
}

}  // namespace platform
