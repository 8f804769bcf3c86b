// A small service program for the service manager tests. What it does depends on its service
// name (the part before the first "-"):
//   run   reports RUNNING and runs until stopped, then STOPPED with exit code 0;
//   fail  reports STOPPED with 1064 during start (a start that failed);
//   quit  reports STOPPED with 0 during start;
//   crash reports RUNNING, then ends without reporting STOPPED;
//   hang  never reports RUNNING, but stops when asked;
//   slow  reports RUNNING; asked to stop, reports STOP_PENDING for 1.5 s before STOPPED;
//   deaf  reports RUNNING and ignores the stop control (ends only when killed);
//   late  reports RUNNING; asked to stop, goes on RUNNING for 5 s before STOPPED, as a
//         service busy with its own shutdown does.
//   held  reports RUNNING; asked to stop, goes on RUNNING until the file "NAME.release"
//         appears in $BRINDLE_PROGRAMDATA (at most 50 s), then STOPPED: for a test that looks
//         at its caller while that waits for the stop, however busy the machine.
// A service whose name has no "-" (one that must carry another program's name, as the
// migration stops services by name) takes its kind from the first word of its description.
// Each run appends its pid to "NAME.runs" in $BRINDLE_PROGRAMDATA.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/service_manager.h"

namespace {

using platform::ServiceState;
std::string g_name;

void ServiceMain() {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  platform::SetServiceCtrlHandler([&](std::uint32_t control) {
    if (control != platform::kServiceControlStop || g_name.starts_with("deaf")) return;
    std::lock_guard lock(m);
    stop = true;
    cv.notify_all();
  });
  (void)platform::ReportServiceStatus(ServiceState::StartPending);
  if (const char* root = std::getenv("BRINDLE_PROGRAMDATA"))
    std::ofstream(std::string(root) + "/" + g_name + ".runs", std::ios::app) << ::getpid() << "\n";
  std::printf("test service %s started\n", g_name.c_str());
  std::fflush(stdout);
  std::string kind = g_name.substr(0, g_name.find('-'));
  if (g_name.find('-') == std::string::npos) {
    if (auto config = platform::QueryServiceConfig(g_name); config && !config->description.empty())
      kind = config->description.substr(0, config->description.find(' '));
  }
  if (kind == "fail") {
    (void)platform::ReportServiceStatus(ServiceState::Stopped, 1064);
    return;
  }
  if (kind == "quit") {
    (void)platform::ReportServiceStatus(ServiceState::Stopped, 0);
    return;
  }
  if (kind != "hang") (void)platform::ReportServiceStatus(ServiceState::Running);
  if (kind == "crash") {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::_Exit(3);
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return stop; });
  if (kind == "late") std::this_thread::sleep_for(std::chrono::seconds(5));
  if (kind == "held") {
    const char* root = std::getenv("BRINDLE_PROGRAMDATA");
    const std::string release =
        std::string(root != nullptr ? root : ".") + "/" + g_name + ".release";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (::access(release.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)platform::ReportServiceStatus(ServiceState::StopPending);
  if (kind == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  (void)platform::ReportServiceStatus(ServiceState::Stopped, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) g_name = argv[2];
  auto r = platform::RunServiceDispatcher(argc, argv, ServiceMain);
  if (!r) {
    std::printf("not started by the service manager: %d\n", r.error().value());
    return 2;
  }
  return 0;
}
