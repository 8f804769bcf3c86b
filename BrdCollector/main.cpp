// Brd7Collector: the collector program. Under the service manager it runs the collector as the
// service "Brd7Collector"; from a console it manages that service, runs the collector in the
// console until a line, the end of a terminal's input, or SIGINT, SIGTERM or SIGHUP (`run`),
// or prepares the collector's
// folders and default configuration (`initialize`, `test_initialize`).

#include <sys/stat.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "collector/collector.h"
#include "core/core_common.h"
#include "core/service_shell.h"
#include "platform/service_manager.h"
#include "platform/win32_errors.h"
#include "storage/sqlite_stmt.h"

namespace {

constexpr char kServiceName[] = "Brd7Collector";
constexpr char kDisplayName[] = "Brindle 7 Collector";

class CollectorApp final : public core::ServiceApp {
 public:
  bool StartServer() override { return collector_.StartServer(); }
  void Stop() override {
    if (collector_.Stop()) spdlog::info("[Main] <<< Collector stopped.");
  }
  bool StorageOpen() override { return collector_.StorageOpen(); }

 private:
  core::Collector collector_;
};

void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The service manager here starts a service without arguments, so the initialisation the
// service would do when started with "initialize" runs in this process instead: the same
// account, the same data folder. A service that is not stopped is left alone and reported.
int Initialize(const core::ServiceProgramInfo& program) {
  if (int code =
          core::InstallService(program.service_name, program.display_name, program.description))
    return code;
  if (int code = core::AddFirewallRule(program)) return code;
  Print(std::string("Initializing service ") + program.service_name + "... ");
  auto status = platform::QueryServiceStatus(program.service_name);
  if (!status) return core::PrintResult(status.error());
  if (status->state != platform::ServiceState::Stopped) {
    Print("NOT STOPPED\n");
    return core::PrintResult(platform::Win32Err::ServiceAlreadyRunning);
  }
  return core::PrintResult(core::InitializeCollectorData());
}

int TestInitialize() {
  if (auto ec = core::InitializeCollectorData()) {
    spdlog::error("[Main] Failed to initialize the collector: {}", ec.message());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Set before any thread starts: what the program creates in the data folder is shared with
  // the folder's group (the console users) and no one else: folders 0770, files 0660. The
  // secrets, certificates and users folders narrow this to the account itself.
  ::umask(007);
  strg::ConfigureSqliteProcess();  // before any thread or SQLite use
  core::ServiceProgramInfo program;
  program.service_name = kServiceName;
  program.display_name = kDisplayName;
  program.description =
      "Brindle Collector receives syslog messages from syslog originators and stores them in the "
      "syslog storage.";
  program.version = core::Collector::kVersion;
  program.usage_notice =
      "Receives syslog over UDP, TCP and TLS into the syslog storage; runs as a service, or in "
      "this console with the command run.";
  program.start_failed_text = "Collector failed to start.";
  program.make_app = [] { return std::make_unique<CollectorApp>(); };
  program.instance_lock_file = [] { return core::GetCollectorLockFile(); };
  program.listener_ports = [] { return core::CollectorListenerPorts(); };
  program.commands = {
      {"initialize", "install, add_firewall, then prepare the folders and default configuration",
       [&program] { return Initialize(program); }},
      {"test_initialize", "prepare the folders and default configuration in this process",
       [] { return TestInitialize(); }}};
  return platform::ExitStatus(core::RunServiceProgram(program, argc, argv));
}
