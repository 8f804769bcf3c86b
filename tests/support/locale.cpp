#include "tests/support/locale.h"

#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"

namespace brd_test {
namespace {

bool Loadable(const std::string& name) {
  const locale_t loc = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  ::freelocale(loc);
  return true;
}

}  // namespace

bool EnsureLocale(const std::string& name) {
  static std::mutex mutex;
  static bool own_path = false;  // LOCPATH points at the test root's locales
  const std::lock_guard lock(mutex);
  const std::filesystem::path dir = TestRoot() / "locales";
  std::error_code ec;
  // glibc remembers a failed look-up per folder, so once LOCPATH is ours a locale is compiled
  // before it is first looked for there. LOCPATH also hides the system's locale archive.
  if (!own_path && Loadable(name)) return true;
  if (own_path && std::filesystem::is_directory(dir / name, ec)) return Loadable(name);
  // "de_DE.UTF-8" is compiled from the source "de_DE" and the charmap "UTF-8".
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  std::filesystem::create_directories(dir, ec);
  const ToolResult r = RunTool({"localedef", "-i", name.substr(0, dot), "-f", name.substr(dot + 1),
                                (dir / name).string()},
                               std::chrono::seconds(120), std::string_view());
  if (r.exit_code != 0 && r.exit_code != 1) return false;  // 1: written with warnings
  if (!own_path) {
    // The system's locale folders stay behind ours for the locales kept as folders (C.utf8).
    ::setenv("LOCPATH", (dir.string() + ":/usr/lib/locale").c_str(), 1);
    own_path = true;
  }
  return Loadable(name);
}

ScopedEnvLocale::ScopedEnvLocale(const std::string& lc_all) {
  if (const char* v = ::getenv("LC_ALL")) {
    had_env_ = true;
    old_env_ = v;
  }
  old_locale_ = ::setlocale(LC_ALL, nullptr);
  ::setenv("LC_ALL", lc_all.c_str(), 1);
  applied_ = ::setlocale(LC_ALL, "") != nullptr;
}

ScopedEnvLocale::~ScopedEnvLocale() {
  if (had_env_)
    ::setenv("LC_ALL", old_env_.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  ::setlocale(LC_ALL, old_locale_.c_str());
}

}  // namespace brd_test

// glibc's newlocale builds its search path from LOCPATH with the argz functions on every call
// and never frees it; only a test that compiled a locale sets LOCPATH. Nothing of ours uses
// argz, so the suppression hides that leak alone from the leak checker of sanitizer builds.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
