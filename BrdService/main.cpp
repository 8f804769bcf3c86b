// Brd7Server: the server program. Under the service manager it runs the server as the service
// "Brd7Server"; from a console it manages that service or, with `run`, runs the server in
// the console until a line, the end of a terminal's input, or SIGINT, SIGTERM or SIGHUP.

#include <sys/stat.h>

#include <memory>

#include "core/core_common.h"
#include "server/server.h"
#include "core/service_shell.h"
#include "platform/win32_errors.h"
#include "storage/index.h"
#include "storage/sqlite_stmt.h"

namespace {

class ServerApp final : public core::ServiceApp {
 public:
  bool StartServer() override { return server_.StartServer(); }
  void Stop() override { server_.Stop(); }
  bool StorageOpen() override { return server_.StorageIndex().IsOpen(); }

 private:
  core::Server server_;
};

}  // namespace

int main(int argc, char** argv) {
  // Set before any thread starts: what the program creates in the data folder is shared with
  // the folder's group (the console users) and no one else: folders 0770, files 0660. The
  // secrets, certificates and users folders narrow this to the account itself.
  ::umask(007);
  strg::ConfigureSqliteProcess();  // before any thread or SQLite use
  core::ServiceProgramInfo program;
  program.service_name = "Brd7Server";
  program.display_name = "Brindle 7 Server";
  program.description = "Main Brindle server.";
  program.version = core::Server::kVersion;
  program.usage_notice =
      "Keeps the syslog storage, exporters, reports and the management API; runs as a service, "
      "or in this console with the command run.";
  program.start_failed_text = "Server failed to start.";
  program.make_app = [] { return std::make_unique<ServerApp>(); };
  program.listener_ports = [] { return core::ServerListenerPorts(); };
  program.instance_lock_file = [] { return core::GetServerDir(false) / "Brd7Server.lock"; };
  return platform::ExitStatus(core::RunServiceProgram(program, argc, argv));
}
