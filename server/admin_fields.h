#pragma once
// The fields of the server configuration and of feature documents that only the Administrator
// role may set, and the masking of credentials in what the other roles read.
// Rules: (1) a field that names a program, a command, a file-system path or a run-as account is
// set and changed by Administrators only; (2) so is a credential (password, key password, client
// certificate, credential header, ODBC connection string) and, in a record that holds one, its
// destination (host, URL, port, and the header lines that name the site, such as Host and
// X-Forwarded-Host) and how it gets there (TLS on or off, STARTTLS, the check of the peer's
// certificate and the CA it is checked against, the TLS version, the authentication method),
// since the credential follows them; (3) the other
// roles read every non-empty credential as kCredentialMask, and a document sent back with the
// mask keeps the stored value; (4) values are compared as the readers see them: a missing key,
// null and an empty text, array or object are all "empty", so a console that writes every key
// changes nothing by that alone. Any thread; pure functions of their arguments.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace core {

inline constexpr char kCredentialMask[] = "********";

// Why a document is refused: the JSON pointer of the field in the sent document, and a text for
// the person who sent it.
struct FieldRefusal {
  std::string field;
  std::string message;
  // True: the role may not set the field (403); false: the document holds a mask with no
  // stored value behind it (an invalid argument for every role).
  bool forbidden = true;
};

enum class AdminDoc { kServerConfig, kFeature };
enum class TestRecord { kEmailAccount, kHttpEndpoint };

// Replaces every non-empty credential of `doc` in place by the mask: keys ending in "password"
// or "pwd" (any case), the PWD= and Password= items of "connection_string", and the values of
// credential header lines in "headers" (Authorization, Cookie, and names that speak of keys,
// tokens, secrets or sessions). With `keep_references`, a value that is one "%name%" secret
// reference stays readable (it holds no secret itself).
void MaskCredentials(boost::json::value& doc, bool keep_references = false);

// Gives every credential of `wanted` that still holds the mask the value it has in `stored` at
// the same place (records of "/email_accounts" and "/http_endpoints" are matched by "name",
// other arrays by position, header lines by name). A mask with no stored value behind it is
// refused: storing the mask itself would lose the password without anyone noticing.
std::optional<FieldRefusal> RestoreMaskedCredentials(boost::json::value& wanted,
                                                     const boost::json::value& stored);

// The first field in which `wanted` differs from `stored` although only an Administrator may
// change it (rules 1 and 2); nullopt when the change is open to every role that may write the
// document. Call after RestoreMaskedCredentials.
std::optional<FieldRefusal> FindAdminOnlyChange(const boost::json::value& stored,
                                                const boost::json::value& wanted, AdminDoc doc);

// A record sent with a test job ("account" or "endpoint"), `field` its member name for the
// refusal. Masked credentials take the values of the configuration's record of the same name
// (`config` is server.config.json as parsed, null when unreadable). For a role other than
// Administrator a record that carries any credential must match that stored record in its
// credentials and destination, so a test can never send a stored secret anywhere new.
std::optional<FieldRefusal> PrepareTestRecord(boost::json::value& record,
                                              const boost::json::value& config, TestRecord kind,
                                              bool admin, std::string_view field);

}  // namespace core
