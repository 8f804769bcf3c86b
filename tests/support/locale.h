#pragma once
// Locales for tests of locale-dependent output. A locale the machine lacks is compiled once per
// test process with localedef into the test root, and LOCPATH points glibc there.

#include <locale.h>

#include <string>

namespace brd_test {

// Makes the locale ("de_DE.UTF-8") loadable by newlocale and setlocale: true when it already
// was, or when it could be compiled from the system's locale sources (package "locales").
// Once one locale was compiled, LOCPATH hides the system's locale archive for the rest of the
// process, so every locale a test uses goes through this call.
bool EnsureLocale(const std::string& name);

// Sets LC_ALL in the environment and the process's C locale from it, as a program that calls
// setlocale(LC_ALL, "") at start sees it; the destructor restores both. Only where no other
// thread formats text.
class ScopedEnvLocale {
 public:
  explicit ScopedEnvLocale(const std::string& lc_all);
  ~ScopedEnvLocale();
  ScopedEnvLocale(const ScopedEnvLocale&) = delete;
  ScopedEnvLocale& operator=(const ScopedEnvLocale&) = delete;

  // Whether setlocale accepted the environment's locale.
  bool Applied() const { return applied_; }

 private:
  std::string old_env_;
  bool had_env_ = false;
  std::string old_locale_;
  bool applied_ = false;
};

}  // namespace brd_test
