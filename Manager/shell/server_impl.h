#pragma once
// ServerImpl: the IServer operations on the server's status, its configuration document and
// the names of its e-mail accounts and HTTP endpoints, over the session. Remote: the API's
// "status", "server-config", "email-accounts" and "http-endpoints"; local: the services'
// status files and server.config.json in the data folder; no other mode: error 22 (the access
// test answers false). The other IServer operations are the application object's.
// Rules: (1) the status cache changes only through GetStatus (a success) and ResetStatusCache;
// (2) a configuration text over 65536 bytes is refused before the mode is asked, so nothing is
// written or sent; (3) nothing signals the server: it watches its configuration folder.
// UI thread only.

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

namespace console {

inline constexpr std::size_t kMaxServerConfigBytes = 65536;

// The error boxes of a malformed name list: caption (string-table id) and support keyword.
inline constexpr std::uint32_t kSmtpProfilesErrorTitle = 15092;   // "Unable to Load Email Accounts"
inline constexpr std::uint32_t kHttpEndpointsErrorTitle = 15322;  // "Unable to Load HTTP Endpoints"
inline constexpr char kSmtpProfilesErrorKeyword[] = "BRD_ERR_ENUM_SMTP_PROFILES";
inline constexpr char kHttpEndpointsErrorKeyword[] = "BRD_ERR_ENUM_HTTP_ENDPOINTS";

}  // namespace console

class ServerImpl : public IServer {
 public:
  explicit ServerImpl(console::Session& session) : s_(session) {}

  bool CanEditServerConfig() override;
  console::Result<boost::json::value> GetStatus() override;
  const boost::json::value& GetLastStatus() override;
  console::Result<boost::json::value> LoadServerConfig() override;
  console::Result<void> SaveServerConfig(const boost::json::value& config) override;
  console::Result<console::Names> EnumSmtpProfiles() override;
  console::Result<console::Names> EnumHttpEndpoints() override;

  // Back to the empty object; the application calls it whenever a session ends.
  void ResetStatusCache();

 private:
  // One of the two name lists: its resource, error box and place in server.config.json.
  struct NameList {
    const char* resource;
    std::uint32_t title;
    const char* keyword;
    const char* pointer;
  };
  console::Result<console::Names> EnumNames(const NameList& list);
  // One API request without the wait cursor; a failure passes CheckConnectionLost.
  console::Result<std::string> QuietRequest(const char* verb, const std::string& path,
                                            const std::string& body);
  void ShowListError(const NameList& list, const boost::system::error_code& ec);

  console::Session& s_;
  boost::json::value last_status_ = boost::json::object();
};
