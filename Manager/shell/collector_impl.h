#pragma once
// CollectorImpl: ICollector over the session — the collector's configuration document, its
// service "Brd7Collector" and the client allow-lists of its TLS listeners. Remote: the API's
// collector resources; local: the collector's files in the data folder and the service
// manager; no other mode: error 22 (the two access tests answer false).
// Rules: (1) the listener check and the size limits come before the mode is asked, so nothing
// is written or sent for a refused call; (2) every request body is made by JSON serialisation;
// (3) nothing restarts the collector: it watches its folder and reloads by itself.
// UI thread only.

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

namespace console {

// The service the console controls on this machine.
inline constexpr char kCollectorService[] = "Brd7Collector";
// The largest configuration text saved (the services read no more) and allow-list text.
inline constexpr std::size_t kMaxCollectorConfigBytes = 65536;
inline constexpr std::size_t kMaxAllowListBytes = 1048576;
// The largest request body the server's web server reads; a longer one ends the connection.
inline constexpr std::size_t kMaxRequestBodyBytes = 1048576;

// One list of a TLS listener: its API resource and its file in the listener's folder.
struct AllowList {
  const char* resource;
  const char* file;
};

// The lines of a list text that hold a character other than space, tab and carriage return;
// the text after the last line feed is a line when it is not empty. Comment lines count.
std::size_t CountNonBlankLines(std::string_view text);

// A TLS listener as the allow-list operations accept it: a non-empty address of the characters
// "0123456789.:abcdefABCDEF" (an IP literal, no host name, no brackets) and a port other than 0.
bool IsListenerAddressValid(std::string_view address, std::uint16_t port);

}  // namespace console

class CollectorImpl : public ICollector {
 public:
  explicit CollectorImpl(console::Session& session) : s_(session) {}

  bool CanEditCollectorConfig() override;
  bool CanControlCollector() override;
  console::Result<boost::json::value> LoadCollectorConfig() override;
  console::Result<void> SaveCollectorConfig(const boost::json::value& config) override;
  console::Result<bool> IsCollectorRunning() override;
  console::Result<void> SetCollectorRunning(bool run) override;
  console::Result<bool> IsCollectorStartupManual() override;
  console::Result<void> SetCollectorStartupManual(const std::string& start_type) override;
  console::Result<console::Counter> EnumCollectorLogs(console::Counter known,
                                                      std::vector<std::int64_t>& days) override;
  console::Result<std::int64_t> LoadCollectorLog(std::vector<logs::Record>& out, std::int64_t day,
                                                 std::int64_t offset) override;
  std::string GetCollectorLogTitle() override;
  console::Result<boost::json::value> GetTlsFingerprints(bool allowed, const std::string& address,
                                                         std::uint16_t port, bool count) override;
  console::Result<void> SetAllowedTlsFingerprints(const std::string& address, std::uint16_t port,
                                                  const std::string& text) override;
  console::Result<void> ClearKnownTlsFingerprints(const std::string& address,
                                                  std::uint16_t port) override;
  console::Result<boost::json::value> GetTlsNames(bool allowed, const std::string& address,
                                                  std::uint16_t port, bool count) override;
  console::Result<void> SetAllowedTlsNames(const std::string& address, std::uint16_t port,
                                           const std::string& text) override;
  console::Result<void> ClearKnownTlsNames(const std::string& address,
                                           std::uint16_t port) override;

 private:
  console::Result<boost::json::value> GetList(const console::AllowList& kind, const std::string& address,
                                              std::uint16_t port, bool count);
  console::Result<void> SetList(const console::AllowList& kind, const std::string& address,
                                std::uint16_t port, const std::string& text);
  console::Result<void> ClearList(const console::AllowList& kind, const std::string& address,
                                  std::uint16_t port);

  console::Session& s_;
};
