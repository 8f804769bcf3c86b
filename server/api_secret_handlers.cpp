// The management API's handlers of the secrets store, the certificate store and the client
// lists of the collector's TLS listeners.
// Rules: (1) every handler takes admin_mutex_ for its work on files and stores, and checks of the
// query and the body that need no file come before it; (2) no reply carries a secret's value or
// a private key: GET certificate returns certificate blocks only; (3) certificate files are
// written the owner's alone from their creation on (core/certificate_import.h).

#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/json.hpp>

#include "core/certificate_import.h"
#include "core/core_certificates.h"
#include "core/core_certificates_json.h"
#include "core/core_common.h"
#include "core/files.h"
#include "core/json_read.h"
#include "core/secrets.h"
#include "platform/win32_errors.h"
#include "server/api_query.h"
#include "server/body_shape.h"
#include "server/feature_check.h"
#include "server/server.h"
#include "server/tls_client_lists.h"

namespace core {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace errc = boost::system::errc;
using boost::system::result;
using Context = ui::Server::Context;

namespace {

// The list helpers below join one of these fixed names to a listener's folder, so no part of the
// file name comes from the request. In this file the allowed lists are read and replaced, the
// known lists read and deleted.
constexpr char kFingerprintsAllowed[] = "fingerprints-allowed.txt";
constexpr char kFingerprintsKnown[] = "fingerprints-known.txt";
constexpr char kNamesAllowed[] = "names-allowed.txt";
constexpr char kNamesKnown[] = "names-known.txt";

boost::system::error_code InvalidArgument() {
  return errc::make_error_code(errc::invalid_argument);
}

// A body that is no object gives the empty text instead of an error, so callers that need a value
// must check for it themselves.
std::string BodyString(const json::value& body, std::string_view key) {
  std::string out;
  if (const json::object* o = body.if_object()) json_read::ReadString(*o, key, out);
  return out;
}

// ParseTlsClientQuery for a request: a missing or unusable "addr" or "port" is refused naming it.
result<fs::path> TlsClientFolder(const Context& context) {
  // The two checks are made for their refusals, which need the context. ParseTlsClientQuery then
  // reads the same parameters again and gives the folder without creating it, so a GET or DELETE
  // leaves no new folder behind.
  auto addr = QueryAddr(context);
  if (!addr) return addr.error();
  auto port = QueryPort(context);
  if (!port) return port.error();
  return ParseTlsClientQuery(context.query);
}

// Replies with one JSON value: the whole list as a string, or with the count flag a number. A file
// holding "a\n\nb\n" gives 2 with the flag and the string with its line breaks escaped without it.
// The mutex comes in as a parameter because this free function cannot reach the Server member.
result<std::string> GetTlsClientList(std::mutex& admin_mutex, const Context& context,
                                      const char* file_name) {
  auto folder = TlsClientFolder(context);
  if (!folder) return folder.error();
  const bool count = QueryCountFlag(context.query);
  std::lock_guard lock(admin_mutex);
  auto text = ReadTlsClientList(*folder / file_name);
  if (!text) return text.error();
  if (count) return json::serialize(json::value(CountTlsClientListLines(*text)));
  return json::serialize(json::value(json::string(*text)));
}

// Replaces the whole list with the body's text; nothing is merged, so a client that adds one entry
// sends the old ones too. An empty text passes both checks on the body and is written like
// another.
result<void> PutTlsClientList(std::mutex& admin_mutex, const Context& context,
                              const json::value& body, const char* file_name) {
  const json::string* text = body.if_string();
  if (text == nullptr)
    return ui::Server::Refuse(context, InvalidArgument(),
                              std::string("The body must be the list as one text, a line per "
                                          "entry; it is ") +
                                  JsonKindName(body) + ".");
  // The size is that of the decoded string in bytes, not of the JSON source: an escaped line break
  // counts as one. A text of exactly the limit is accepted.
  if (text->size() > kMaxTlsClientListBytes) return errc::make_error_code(errc::file_too_large);
  // Called for its errors: the folder it returns is not used. Once it has succeeded, addr and port
  // are known to parse, which is what lets them be dereferenced unchecked under the lock.
  auto query = TlsClientFolder(context);
  if (!query) return query.error();
  std::lock_guard lock(admin_mutex);
  // The same folder, created this time (with its parents) when missing.
  auto folder = GetTlsClientDir(*QueryAddr(context), *QueryPort(context), true);
  if (!folder) return folder.error();
  // The result is passed on as it is, so a failed write reaches the client as an error.
  return WriteFileData(*folder / file_name, std::string_view(*text), WriteMode::Overwrite);
}

// Deleting a list that is not there succeeds as long as the listener's folder exists; a missing
// folder is an error of its own.
result<void> DeleteTlsClientList(std::mutex& admin_mutex, const Context& context,
                                 const char* file_name) {
  auto folder = TlsClientFolder(context);
  if (!folder) return folder.error();
  std::lock_guard lock(admin_mutex);
  std::error_code ec;
  // This must come before the deletion: a missing folder would also end in
  // no_such_file_or_directory there and be answered as success. With the error_code overload a
  // failed query does not throw but returns false, so it too is reported as a missing path.
  if (!fs::is_directory(*folder, ec)) return platform::Win32Err::PathNotFound;
  auto deleted = DeleteFileWithRetry(*folder / file_name);
  // The file is already absent, which is the state the client asked for, so a repeated DELETE gets
  // the same answer as the first.
  if (!deleted && deleted.error() == errc::no_such_file_or_directory) return {};
  return deleted;
}

}  // namespace

// Works from the query alone, so its errors are bare codes without the refusal text that
// TlsClientFolder adds. When both parameters are bad, the error is that of addr.
result<fs::path> ParseTlsClientQuery(const boost::urls::params_view& query) {
  auto addr = QueryAddr(query);
  if (!addr) return addr.error();
  auto port = QueryPort(query);
  if (!port) return port.error();
  return GetTlsClientDir(*addr, *port, false);
}

// Has three outcomes: the file's text, an empty text when the folder exists without the file, or
// an error. Callers can therefore treat a list not yet written as one with no entries.
result<std::string> ReadTlsClientList(const fs::path& file) {
  auto text = ReadFileData(file);
  // A successful read and a failure other than a missing file both leave here; an unreadable file
  // must not pass for an empty list.
  if (text || text.error() != errc::no_such_file_or_directory) return text;
  // Both a missing file and a missing folder are ENOENT here; clients tell them apart.
  std::error_code ec;
  if (!fs::is_directory(file.parent_path(), ec)) return platform::Win32Err::PathNotFound;
  return std::string();
}

// Counts the lines that hold more than blanks. For "ab\n \r\ncd" the lines are "ab", " \r" and
// "cd", which gives 2; "ab\n" gives 1 and an empty text 0.
std::size_t CountTlsClientListLines(std::string_view text) {
  std::size_t count = 0;
  for (;;) {
    const std::size_t end = text.find('\n');
    // With no further line break, end is npos and substr takes the rest, so a last line without
    // "\n" is counted too.
    const std::string_view line = text.substr(0, end);
    // "\r" is among the blanks so that an empty line of a file with CRLF line ends is not counted
    // as an entry.
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++count;
    if (end == std::string_view::npos) return count;
    // Here end is the index of a found "\n", so end + 1 is at most the size and the prefix stays
    // in range. Each round drops at least one character, so the loop ends.
    text.remove_prefix(end + 1);
  }
}

// Ties each resource and verb to its member function. The lambdas capture this, so the Server must
// outlive their use by web. The same resource name is registered once per verb it supports; a verb
// not added here has no handler from this function.
void Server::AddSecretHandlers(ui::Server& web) {
  web.AddGetHandler("secrets", [this](const Context& c) { return APIGetSecrets(c); });
  web.AddPostHandler("secret", [this](const Context& c, const json::value& body) {
    return APIPostSecret(c, body);
  });
  web.AddDeleteHandler("secret", [this](const Context& c) { return APIDeleteSecret(c); });
  web.AddPostHandler("certificate", [this](const Context& c, const json::value& body) {
    return APIPostCertificate(c, body);
  });
  web.AddGetHandler("certificate", [this](const Context& c) { return APIGetCertificate(c); });
  web.AddDeleteHandler("certificate",
                       [this](const Context& c) { return APIDeleteCertificate(c); });
  web.AddGetHandler("certificates", [this](const Context& c) { return APIGetCertificates(c); });
  web.AddGetHandler("tls-fingerprints-allowed",
                    [this](const Context& c) { return APIGetTlsFingerprintsAllowed(c); });
  web.AddPutHandler("tls-fingerprints-allowed", [this](const Context& c, const json::value& b) {
    return APIPutTlsFingerprintsAllowed(c, b);
  });
  web.AddGetHandler("tls-fingerprints-known",
                    [this](const Context& c) { return APIGetTlsFingerprintsKnown(c); });
  web.AddDeleteHandler("tls-fingerprints-known",
                       [this](const Context& c) { return APIDeleteTlsFingerprintsKnown(c); });
  web.AddGetHandler("tls-names-allowed",
                    [this](const Context& c) { return APIGetTlsNamesAllowed(c); });
  web.AddPutHandler("tls-names-allowed", [this](const Context& c, const json::value& b) {
    return APIPutTlsNamesAllowed(c, b);
  });
  web.AddGetHandler("tls-names-known",
                    [this](const Context& c) { return APIGetTlsNamesKnown(c); });
  web.AddDeleteHandler("tls-names-known",
                       [this](const Context& c) { return APIDeleteTlsNamesKnown(c); });
}

// The reply is an array of pairs, such as [["x","text"]] for one secret x with the description
// "text". The flag decides what List is asked for, not the shape: a pair has two elements either
// way.
result<std::string> Server::APIGetSecrets(const Context& context) {
  const bool descriptions = QueryDescriptionFlag(context.query);
  std::lock_guard lock(admin_mutex_);
  auto listed = Secrets::List(*secrets_dir_, descriptions);
  if (!listed) return listed.error();
  json::array reply;
  reply.reserve(listed->size());
  for (auto& [name, description] : *listed)
    reply.push_back(json::array{json::string(name), json::string(description)});
  return json::serialize(reply);
}

namespace {

// What a secret's or a certificate's name must be, for the refusal that names it.
std::string SecretNameRule() {
  // Built at run time from Secrets::kMaxNameBytes, so the number in the message follows the limit.
  return "a name of 1 to " + std::to_string(Secrets::kMaxNameBytes) +
         " bytes without \"/\", \"\\\" or \"..\" is required.";
}
// The limits are written out as text here, so a change to what IsValidCertificateName accepts
// needs the same change in this message.
constexpr const char* kCertificateNameRule =
    "a name of 1 to 128 characters of A-Z, a-z, 0-9, \"-\" and \"_\" is required.";

}  // namespace

// Adds a new secret and replies with an empty text. To replace one, a client sends DELETE and then
// POST; the lock is released between the two requests, so another request can run in the gap and
// the POST can still find the name taken.
result<std::string> Server::APIPostSecret(const Context& context, const json::value& body) {
  static constexpr FieldRule kSecretFields[] = {{"name", FieldKind::kName, true},
                                                {"value", FieldKind::kName, true},
                                                {"description", FieldKind::kText}};
  if (auto refused = CheckBodyShape(context, body, kSecretFields)) return *refused;
  const std::string name = BodyString(body, "name");
  const std::string description = BodyString(body, "description");
  const std::string value = BodyString(body, "value");
  if (!Secrets::IsValidName(name)) return BadField(context, "name", SecretNameRule());
  if (value.empty()) return BadField(context, "value", "a text that is not empty is required.");
  std::lock_guard lock(admin_mutex_);
  auto written = Secrets::Write(*secrets_dir_, name, description, value);
  // The store creates the file new: an existing secret stays, and clients know the answer to
  // that as the Windows "file exists" (they delete first to replace a secret).
  if (!written && written.error() == errc::file_exists) return platform::Win32Err::FileExists;
  // Other failures keep their own code; the file_exists case has to be tested first, or this line
  // would return it untranslated.
  if (!written) return written.error();
  return std::string();
}

// A secret that is not there counts as deleted, so a client may repeat the request or send it
// before a POST without knowing whether the name is in use.
result<void> Server::APIDeleteSecret(const Context& context) {
  auto name = RequireQueryText(context, "name");
  if (!name) return name.error();
  if (!Secrets::IsValidName(*name)) return BadParameter(context, "name", SecretNameRule());
  std::lock_guard lock(admin_mutex_);
  // An invalid name (too long, a separator) is 22: its file would be another secret's.
  auto removed = Secrets::Remove(*secrets_dir_, *name);
  if (!removed && IsNotFoundError(removed.error())) return {};
  return removed;
}

// Two imports share this handler: a certificate with its private key, when a key is given and "ca"
// is false, and a trusted certificate otherwise. The same condition picks the member named in the
// refusal; the quotes inside cert" or "key are there so that one field argument reads as two
// quoted names.
result<std::string> Server::APIPostCertificate(const Context& context,
                                               const json::value& body) {
  static constexpr FieldRule kCertificateFields[] = {{"name", FieldKind::kName, true},
                                                     {"cert", FieldKind::kName, true},
                                                     {"key", FieldKind::kText},
                                                     {"ca", FieldKind::kBool}};
  if (auto refused = CheckBodyShape(context, body, kCertificateFields)) return *refused;
  const std::string name = BodyString(body, "name");
  const std::string cert = BodyString(body, "cert");
  const std::string key = BodyString(body, "key");
  bool ca = false;
  if (const json::object* o = body.if_object()) json_read::ReadBool(*o, "ca", ca);
  if (!IsValidCertificateName(name)) return BadField(context, "name", kCertificateNameRule);
  if (cert.empty())
    return BadField(context, "cert", "the certificate in PEM form is required.");
  std::lock_guard lock(admin_mutex_);
  // Without a key the text can only be a CA certificate; a key given with "ca" is dropped.
  auto imported = !ca && !key.empty()
                      ? ImportCertificateWithKey(*certificates_dir_, name, cert, key)
                      : ImportTrustedCertificate(*certificates_dir_, name, cert);
  // A text that does not read as a certificate (or a key that does not read, or does not
  // belong to it) is the sender's to correct: name the member.
  if (!imported && imported.error() == errc::invalid_argument)
    return BadField(context, !ca && !key.empty() ? "cert\" or \"key" : "cert",
                    "a certificate (and its private key) in PEM form that can be read is "
                    "required.");
  // Reached by failures that are not the sender's text, such as one in writing the files, and
  // these keep their own code.
  if (!imported) return imported.error();
  return std::string();
}

// The PEM text is sent as one JSON string, so its line breaks arrive escaped and the client has to
// decode the JSON before using it.
result<std::string> Server::APIGetCertificate(const Context& context) {
  auto name = RequireQueryText(context, "name");
  if (!name) return name.error();
  if (!IsValidCertificateName(*name)) return BadParameter(context, "name", kCertificateNameRule);
  std::lock_guard lock(admin_mutex_);
  auto pem = LoadCertificate(*certificates_dir_, *name);
  if (!pem) return pem.error();
  return json::serialize(json::value(json::string(*pem)));
}

result<void> Server::APIDeleteCertificate(const Context& context) {
  auto name = RequireQueryText(context, "name");
  if (!name) return name.error();
  if (!IsValidCertificateName(*name)) return BadParameter(context, "name", kCertificateNameRule);
  std::lock_guard lock(admin_mutex_);
  // Unlike the deletion of a secret, the result is not adjusted here: an error for a name that is
  // not stored would reach the client.
  return DeleteCertificate(*certificates_dir_, *name);
}

result<std::string> Server::APIGetCertificates(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  auto listed = EnumCertificates(*certificates_dir_);
  if (!listed) return listed.error();
  // value_from needs a JSON conversion for the listed type to be visible here; without one this
  // line does not compile.
  return json::serialize(json::value_from(*listed));
}

// This wrapper and the seven after it differ in the helper and the file name they pass. The
// helpers lock admin_mutex_ themselves, so a wrapper must not lock it first: a std::mutex cannot
// be taken twice by one thread.
result<std::string> Server::APIGetTlsFingerprintsAllowed(const Context& context) {
  return GetTlsClientList(admin_mutex_, context, kFingerprintsAllowed);
}
// A first PUT creates the listener's folder. From then on a GET of its other lists gives an empty
// text where it gave a missing path before.
result<void> Server::APIPutTlsFingerprintsAllowed(const Context& context,
                                                  const json::value& body) {
  return PutTlsClientList(admin_mutex_, context, body, kFingerprintsAllowed);
}
result<std::string> Server::APIGetTlsFingerprintsKnown(const Context& context) {
  return GetTlsClientList(admin_mutex_, context, kFingerprintsKnown);
}
// The file goes but the folder stays, so a GET after a successful deletion gives an empty text, or
// 0 with the count flag, until the file is written again.
result<void> Server::APIDeleteTlsFingerprintsKnown(const Context& context) {
  return DeleteTlsClientList(admin_mutex_, context, kFingerprintsKnown);
}
result<std::string> Server::APIGetTlsNamesAllowed(const Context& context) {
  return GetTlsClientList(admin_mutex_, context, kNamesAllowed);
}
result<void> Server::APIPutTlsNamesAllowed(const Context& context, const json::value& body) {
  return PutTlsClientList(admin_mutex_, context, body, kNamesAllowed);
}
result<std::string> Server::APIGetTlsNamesKnown(const Context& context) {
  return GetTlsClientList(admin_mutex_, context, kNamesKnown);
}
// Leaves the allowed names alone, since they are kept in a separate file.
result<void> Server::APIDeleteTlsNamesKnown(const Context& context) {
  return DeleteTlsClientList(admin_mutex_, context, kNamesKnown);
}

}  // namespace core
