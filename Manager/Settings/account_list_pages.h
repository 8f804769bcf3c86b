#pragma once
// The rules of the e-mail accounts and HTTP endpoints pages and of the server settings dialog
// without a display: the name a new entry gets, the connection types of an SMTP account, the
// checks of a confirmed save in their order, the records a new entry starts from, and what the
// dialog does with an imported file. UI thread only (no state of their own).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>

#include "email/smtp_profile.h"
#include "features/http_endpoint.h"

namespace sets {

// A page holds at most this many entries; adding more does nothing.
inline constexpr std::size_t kMaxListEntries = 20;

// "<prefix> <n>" with n one more than the greatest n among the names written exactly so (the
// decimal form as a number prints: no sign, no leading zero, no blanks), and at least 1.
std::string NextEntryName(const std::vector<std::string>& names, std::string_view prefix);

// The connection type row of an SMTP account.
enum SmtpConnection : int { kSmtpPlain = 0, kSmtps = 1, kSmtpStartTls = 2 };
// Not secure is plain whatever "starttls" says.
int SmtpConnectionOf(const SmtpProfile& account);
// "secure" for SMTPS and STARTTLS, "starttls" for STARTTLS alone; other types are plain.
void SetSmtpConnection(SmtpProfile& account, int connection);

struct ListPageError {
  std::string item;  // the row's key inside its entry: "name", "server", ...
  std::string message;
};

// The first failing check of an account: name, server, port 1 to 65535, 'From' address.
std::optional<ListPageError> CheckSmtpAccount(const SmtpProfile& account, std::int32_t port);
// The first failing check of an endpoint: name, target server, content type and, with basic
// authentication, the username and then the password.
std::optional<ListPageError> CheckHttpEndpoint(const HttpEndpoint& endpoint);

// A new account: port 587 over STARTTLS, a timeout of 10 seconds, every text but the name empty.
SmtpProfile NewSmtpAccount(const std::string& name);
// A new endpoint: POST of text/plain with the console's user agent to a placeholder address,
// no authentication.
HttpEndpoint NewHttpEndpoint(const std::string& name);
inline constexpr char kEndpointPlaceholderServer[] = "https://www.example.com:8443";

// An endpoint as saved: "authentication" 1 or 0, and the credentials only with authentication.
HttpEndpoint StoredEndpoint(HttpEndpoint endpoint, bool basic);

// What an imported file is: a current configuration ("/version" "7" with "/server"), a previous
// version's (with "/core"), or neither (ignored).
enum class ImportKind { kCurrent, kPrevious, kIgnored };
ImportKind ClassifyImport(const boost::json::value& document);

// A file chosen for import: read as JSON of at most 65536 bytes and classified. A file that
// cannot be read, is larger or is not JSON gives `error` and no document.
struct ImportedConfig {
  boost::system::error_code error;
  ImportKind kind = ImportKind::kIgnored;
  boost::json::value document;
};
ImportedConfig ReadImportedConfig(const std::filesystem::path& path);
// The previous version's settings merged into the current document.
boost::json::value MergePreviousServerConfig(const boost::json::value& current,
                                             const boost::json::value& previous);

// Whether a saved document turns remote access on ("/ui/active" the JSON value true).
bool RemoteAccessOn(const boost::json::value& document);

}  // namespace sets
