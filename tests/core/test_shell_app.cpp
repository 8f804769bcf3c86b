// A service program for the shell tests, built on the shared service shell. Its application
// object does what $BRD_TEST_APP says: "ok" (starts with its storage open), "nostorage"
// (starts without), "fail" (the start fails), "throw" (the start throws). Each step appends a
// line to "app.events" in $BRINDLE_PROGRAMDATA: "start PID", "stop PID", "destroy PID"; the
// start also logs one line at each level, debug to error ("app debug line", ...). One
// instance runs per data folder ("Brindle7/shelltest/BrdShellTest.lock").

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "core/service_shell.h"
#include "platform/known_folders.h"
#include "platform/win32_errors.h"

namespace {

std::string Mode() {
  const char* mode = std::getenv("BRD_TEST_APP");
  return mode ? mode : "ok";
}

void Event(const char* what) {
  if (const char* root = std::getenv("BRINDLE_PROGRAMDATA"))
    std::ofstream(std::string(root) + "/app.events", std::ios::app) << what << " " << ::getpid()
                                                                     << "\n";
}

class TestApp final : public core::ServiceApp {
 public:
  ~TestApp() override { Event("destroy"); }
  bool StartServer() override {
    Event("start");
    spdlog::debug("app debug line");
    spdlog::info("app info line");
    spdlog::warn("app warning line");
    spdlog::error("app error line");
    if (Mode() == "throw") throw std::runtime_error("start blew up");
    return Mode() != "fail";
  }
  void Stop() override { Event("stop"); }
  bool StorageOpen() override { return Mode() != "nostorage"; }
};

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::debug);  // as the programs do
  core::ServiceProgramInfo program;
  program.service_name = "BrdShellTest";
  program.display_name = "Brindle Shell Test";
  program.description = "Service shell test program.";
  program.version = "1.2.3";
  program.usage_notice = "Runs as a service, or in this console with the command run.";
  program.start_failed_text = "Test app failed to start.";
  program.make_app = [] { return std::make_unique<TestApp>(); };
  program.instance_lock_file = [] {
    return platform::CommonAppDataDir() / "Brindle7" / "shelltest" / "BrdShellTest.lock";
  };
  return platform::ExitStatus(core::RunServiceProgram(program, argc, argv));
}
