#pragma once
// The rules of the server page without a display: the checks of a confirmed save in their
// order, the e-mail account chooser's match and texts, the computer name that a generated
// remote-access certificate is issued to, and the random key password it gets. UI thread only
// (no state of their own).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sets {

// What the server page's rows hold when it is saved.
struct ServerPageRows {
  bool secure = false;
  std::string certificate;
  bool send_errors = false;
  std::string recipients;
  std::string account;  // the chosen account's text; empty when none is chosen
};

struct ServerPageError {
  std::string item;  // the row's caption
  std::string message;
};

// The first failing check, in this order: a secure connection without a certificate; e-mailing
// errors without recipients; e-mailing errors without an account.
std::optional<ServerPageError> CheckServerPage(const ServerPageRows& rows);

// The index of the first name equal to `value` ignoring ASCII case, or -1.
int MatchAccount(const std::vector<std::string>& names, std::string_view value);

// The chooser's text while no account is chosen.
std::string NoAccountText(std::size_t entry_count);

// The host name cut to 15 characters; "localhost" when it is missing or empty.
std::string ComputerNameFrom(const char* host_name);
// ComputerNameFrom of this machine's gethostname().
std::string ComputerName();

// A version-4 UUID (lower-case, 8-4-4-4-12) from the system's cryptographic random source: the
// password of a generated private key. Throws std::runtime_error when no random bytes can be had.
std::string NewKeyPassword();

}  // namespace sets
