#pragma once
// Stand-ins for the desktop's opener and a browser on PATH, for tests of what the console hands
// to the desktop: each run appends its program path and arguments to a log, one line each, then
// a line "--". PATH is put back by the destructor. One per test.

#include <stdlib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace brd_test {

class StandInOpener {
 public:
  // Programs named `names` ("xdg-open", "browser") in TestRoot()/bin, first on PATH.
  explicit StandInOpener(const std::vector<std::string>& names = {"xdg-open", "browser"}) {
    bin_ = TestRoot() / "bin";
    std::filesystem::create_directories(bin_);
    log_ = TestRoot() / "opened.txt";
    std::error_code ec;
    std::filesystem::remove(log_, ec);
    for (const std::string& name : names) {
      WriteText(bin_ / name, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done >> '" +
                                 log_.string() + "'\necho -- >> '" + log_.string() + "'\n");
      std::filesystem::permissions(bin_ / name, std::filesystem::perms::owner_all);
    }
    const char* path = ::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
  }
  ~StandInOpener() { ::setenv("PATH", saved_path_.c_str(), 1); }
  StandInOpener(const StandInOpener&) = delete;
  StandInOpener& operator=(const StandInOpener&) = delete;

  const std::filesystem::path& Bin() const { return bin_; }

  // The argument lines of the `n`-th run (0-based), program path first, once that run has
  // finished; empty when it has not within 20 s.
  std::vector<std::string> Run(std::size_t n) const {
    std::vector<std::vector<std::string>> runs;
    WaitUntil(
        [&] {
          runs = Runs();
          return runs.size() > n;
        },
        std::chrono::seconds(20));
    if (runs.size() <= n) return {};
    return runs[n];
  }

  // The runs finished so far.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs(1);
    const std::string text = ReadText(log_);
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t end = text.find('\n', pos);
      const std::string line = text.substr(pos, end - pos);
      pos = end == std::string::npos ? text.size() : end + 1;
      if (line == "--")
        runs.emplace_back();
      else
        runs.back().push_back(line);
    }
    runs.pop_back();  // the run still writing, or none
    return runs;
  }

 private:
  std::filesystem::path bin_;
  std::filesystem::path log_;
  std::string saved_path_;
};

}  // namespace brd_test
