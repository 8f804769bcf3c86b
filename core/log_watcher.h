#pragma once
// The diagnostic log watcher: every cycle (the named wait WaitId::LogWatcherCycle, 10 s) it
// takes the warning, error and critical lines appended to the collector's and the server's log
// folders since its saved positions and mails them in one message. Positions live in
// "collector_logs.state.json" and "server_logs.state.json" of the server's state folder, so a
// restart mails no old lines. Start and Stop come from the owner's thread; the collect calls
// belong to the watcher thread while it runs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/waits.h"

namespace core {

class LogWatcher {
 public:
  // Sends one plain-text mail (recipients text as configured, subject, body) and returns an
  // error text, empty on success. The owner binds the mail account to it.
  using MailSender = std::function<std::string(const std::string& recipients,
                                               const std::string& subject,
                                               const std::string& body)>;

  LogWatcher() = default;
  LogWatcher(const LogWatcher&) = delete;
  LogWatcher& operator=(const LogWatcher&) = delete;
  ~LogWatcher() { Stop(); }

  // Starts the watcher thread; a running one is stopped and joined first.
  void Start(MailSender sender, std::string recipients,
             std::chrono::milliseconds cycle = Wait(WaitId::LogWatcherCycle));
  // Asks the thread to stop (its wait ends at once) and joins it; a mail in progress finishes.
  void Stop();

  // The new C/E/W lines of the server's, respectively the collector's, log folder, each
  // followed by CR LF, and the position advanced. Empty when the position could not be saved.
  // An error while listing a folder is thrown.
  static std::string CollectServerLines();
  static std::string CollectCollectorLines();

  // True when file and offset equal the previous ones (nothing written) or the state was
  // written; otherwise logs the failure and returns false. `label` is "server" or "collector".
  static bool SaveState(const std::filesystem::path& path, std::int64_t file,
                        std::uint64_t offset, std::int64_t prev_file, std::uint64_t prev_offset,
                        std::string_view label);

  // The mail body for the two collected texts (either may be empty).
  static std::string BuildBody(std::string_view collector_text, std::string_view server_text);

 private:
  std::jthread thread_;
};

}  // namespace core
