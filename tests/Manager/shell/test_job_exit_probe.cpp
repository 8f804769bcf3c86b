// A console process that starts a local test e-mail and then ends, for the test of the exit
// wait: local mode on the data folder of the environment (without storage), one test e-mail to
// 127.0.0.1 at the port of the first argument with an account time-out of 60 s, "pending"
// printed once the job is seen running, then an ordinary return from main. Exit codes: 0 after
// the job started, 2 for a bad argument, 3 when local mode could not be entered, 4 when the
// job did not start.
// It ends as the console does: EndLocalTestJobs before the return.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Manager/shell/manager_impl.h"
#include "Manager/shell/server_impl.h"
#include "core/config_file.h"
#include "tests/support/smtp_account.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) return 2;
  if (!core::SaveStorageConfig({})) return 3;
  ManagerImpl impl;
  (void)impl.AttachLocal();
  if (!static_cast<IManager&>(impl).IsLocal()) return 3;
  IServer& server = impl;
  SmtpProfile account = brd_test::SinkAccount(static_cast<std::uint16_t>(port));
  account.name = "silent";
  account.timeout = 60000;
  auto id = server.StartTestEmail(account, "ops@example.com");
  if (!id) return 4;
  auto result = server.GetTestResult(*id);
  if (result && result->is_object() && result->as_object().contains("status"))
    std::printf("%s\n", std::string(result->at("status").as_string()).c_str());
  std::fflush(stdout);
  impl.Detach();
  console::EndLocalTestJobs(0);
  return 0;
}
