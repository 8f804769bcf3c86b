// IServer: test jobs, secrets, certificates, the storage folder and its limits.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_from.hpp>
#include <boost/json/value_to.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <spdlog/spdlog.h>

#include "Manager/common/console_files.h"
#include "Manager/shell/server_impl.h"
#include "Manager/shell/shell_detail.h"
#include "core/certificate_import.h"
#include "core/config_file.h"
#include "core/core_certificates.h"
#include "core/core_certificates_json.h"
#include "core/core_common.h"
#include "core/secrets.h"
#include "core/waits.h"
#include "email/smtp_profile_json.h"
#include "features/exprt_email.h"
#include "features/exprt_http.h"
#include "features/http_endpoint_json.h"
#include "server/test_job_functions.h"

namespace json = boost::json;
namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::error_code;
using console::detail::NotAvailable;
using console::detail::ParseBody;
using console::detail::ParseReply;
using console::detail::WaitCursor;

namespace {

using SecretList = std::vector<std::pair<std::string, std::string>>;

// A value the exporter categories do not name: its message is their "Unknown".
constexpr int kUnnamedError = 1000;

error_code Generic(errc::errc_t e) { return errc::make_error_code(e); }

// Reduces a reply to success or its error, for requests whose reply body the caller has no use
// for.
template <class T>
boost::system::result<void> Done(const boost::system::result<T>& r) {
  if (!r) return r.error();
  return {};
}

}  // namespace

namespace {
// Tells EndLocalTestJobs whether the registry was ever made, since asking GetLocalTestJobs itself
// would make it.
std::atomic<bool> g_local_jobs_made{false};
}  // namespace

core::TestJobs& console::GetLocalTestJobs() {
  // A function-local static is built on the first call, and the language makes that first call
  // thread-safe. It is destroyed with the other statics at normal process exit.
  static core::TestJobs jobs;
  // Set after the construction, so a true flag means that the registry exists. Later calls set it
  // again to no effect.
  g_local_jobs_made = true;
  return jobs;
}

void console::EndLocalTestJobs(int exit_code) {
  // The order of the two tests matters: with no registry made, the function returns before
  // GetLocalTestJobs could build one just to wait on it. When WaitIdle reports that the jobs are
  // done, the caller goes on to a normal exit.
  if (!g_local_jobs_made || GetLocalTestJobs().WaitIdle()) return;
  spdlog::warn("A test job still runs after {}; the console ends without waiting for it",
               core::WaitText(GetLocalTestJobs().ShutdownWait()));
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so the log and the open
  // streams are flushed by hand first. The warning above has to come before this shutdown or it
  // would be lost.
  spdlog::shutdown();
  std::fflush(nullptr);
  // Skips the static destructors as well, among them that of the registry, which would wait for
  // the same job a second time.
  std::_Exit(exit_code);
}

// A failed request gives false before the result is dereferenced. The comparison with `bits` asks
// for every bit: when POST and DELETE are asked for and the server allows POST alone, the answer
// is no, where a plain non-zero test would say yes.
bool ServerImpl::RemoteAllows(const char* resource, std::uint8_t bits) {
  auto allowed = s_.Remote().GetAllowedMethods(resource);
  return allowed && (*allowed & bits) == bits;
}

// ---- Test jobs ----

bool ServerImpl::CanSendTestEmail() {
  // A local test runs inside this process, so there is no server permission to ask for.
  if (s_.IsLocalMode()) return true;
  return s_.IsRemoteMode() && RemoteAllows("send-test-email", kAllowPost);
}

bool ServerImpl::CanSendTestHttpRequest() {
  if (s_.IsLocalMode()) return true;
  return s_.IsRemoteMode() && RemoteAllows("send-test-http-request", kAllowPost);
}

console::Result<std::string> ServerImpl::StartRemoteJob(const char* resource,
                                                        const json::value& body,
                                                        const error_code& malformed) {
  // A failed request returns its own error. `malformed` is kept for a request that succeeded with
  // a reply that cannot be used.
  auto text = s_.ApiSend("POST", resource, json::serialize(body));
  if (!text) return text.error();
  error_code ec;
  const json::value reply = json::parse(*text, ec);
  // Each step passes null on to the next, so a parse error, a reply that is no object, a missing
  // "id" and an "id" that is no string all end in the single `malformed` return. An empty reply
  // takes the same way, because empty text is a JSON parse error.
  const json::object* o = ec ? nullptr : reply.if_object();
  const json::value* id = o != nullptr ? o->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_string()) return malformed;
  return std::string(id->get_string());
}

console::Result<std::string> ServerImpl::StartTestEmail(const SmtpProfile& profile,
                                                        const std::string& recipient) {
  // The whole profile travels in the request, so the test uses the values passed in here and not
  // an account looked up by name. The returned string is the job id to poll with GetTestResult.
  if (s_.IsRemoteMode()) {
    json::object body;
    body["to"] = recipient;
    body["account"] = json::value_from(profile);
    return StartRemoteJob("send-test-email", body,
                          error_code(kUnnamedError, feature::ExprtEmailErrCat()));
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  // Lives until the function returns, so it also covers the Start call in the return statement.
  WaitCursor wait(s_.Hooks().wait_cursor);
  return console::GetLocalTestJobs().Start(core::MakeTestEmailJob(profile, recipient));
}

console::Result<std::string> ServerImpl::StartTestHttpRequest(const HttpEndpoint& endpoint,
                                                              const std::string& resource,
                                                              const std::string& body) {
  // The same course as StartTestEmail, with the endpoint sent whole. A malformed reply is reported
  // in the HTTP exporter's error category instead of the e-mail one.
  if (s_.IsRemoteMode()) {
    json::object request;
    request["resource"] = resource;
    request["body"] = body;
    request["endpoint"] = json::value_from(endpoint);
    return StartRemoteJob("send-test-http-request", request,
                          error_code(kUnnamedError, feature::ExprtHttpErrCat()));
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  return console::GetLocalTestJobs().Start(core::MakeTestHttpJob(endpoint, resource, body));
}

// Polled on a timer: without the wait cursor.
console::Result<json::value> ServerImpl::GetTestResult(const std::string& job_id) {
  // The mode is looked up again on each poll, so a job id has to be used in the mode that issued
  // it: the server knows the remote ids, this process's registry the local ones.
  if (s_.IsRemoteMode()) {
    // The id is escaped because it becomes part of a query, where a raw '&' or '#' would end the
    // value early.
    auto text = QuietRequest("GET", "test-result?id=" + UrlEscape(job_id), {});
    if (!text) return text.error();
    return ParseBody(*text);
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  return console::GetLocalTestJobs().GetResult(job_id);
}

// ---- Secrets ----

console::Result<void> ServerImpl::AddSecret(const std::string& name,
                                            const std::string& description,
                                            const std::string& value) {
  // The three texts go into the body as JSON strings, so quotes and line breaks in a value are
  // escaped by the serialiser and the value does not appear in the request path.
  if (s_.IsRemoteMode()) {
    json::object body;
    body["name"] = name;
    body["description"] = description;
    body["value"] = value;
    return Done(s_.ApiSend("POST", "secret", json::serialize(body)));
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  return core::Secrets::Write(core::GetSecretsDir(true), name, description, value);
}

console::Result<void> ServerImpl::DeleteSecret(const std::string& name) {
  if (s_.IsRemoteMode()) return Done(s_.ApiDelete("secret?name=" + UrlEscape(name)));
  if (!s_.IsLocalMode()) return NotAvailable();
  // Refused before the store is asked. This check is local only: remotely an empty name is sent
  // and the server decides.
  if (name.empty()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  // A name the store refuses (a separator, over 128 bytes) is 22: its file would be another's.
  auto removed = core::Secrets::Remove(core::GetSecretsDir(false), name);
  // A secret that is already gone counts as deleted, so a second local call for the same name
  // succeeds too. Any other error is passed on.
  if (!removed && core::IsNotFoundError(removed.error())) return {};
  return removed;
}

console::Result<SecretList> ServerImpl::EnumSecrets(bool with_descriptions) {
  if (s_.IsRemoteMode()) {
    // The server sends descriptions only when the query asks for them.
    auto text = s_.ApiGet(with_descriptions ? "secrets?description=1" : "secrets");
    if (!text) return text.error();
    // An empty reply means no secrets, and is answered before the text is parsed.
    if (text->empty()) return SecretList{};
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    // Valid JSON that is not an array, such as null or {}, also counts as no secrets.
    // EnumCertificates answers the same case with an error.
    if (!reply->is_array()) return SecretList{};
    // Every item a pair of strings [name, description], else the whole list fails.
    auto secrets = json::try_value_to<SecretList>(*reply);
    // The conversion reports a mismatch as an error and does not throw: [["a","x"],["b"]] fails
    // because its second item is no pair, and "a" is not returned either.
    if (!secrets) return secrets.error();
    return std::move(*secrets);
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  return core::Secrets::List(core::GetSecretsDir(true), with_descriptions);
}

bool ServerImpl::CanEditSecrets() {
  // Editing means both adding and deleting, so a server that allows just one of them gets the
  // answer no.
  if (s_.IsRemoteMode()) return RemoteAllows("secret", kAllowPost | kAllowDelete);
  return s_.IsLocalMode() && core::CanWriteFolder(core::GetSecretsDir(false));
}

// ---- Certificates ----

console::Result<void> ServerImpl::AddCertificateWithKey(const std::string& name,
                                                        const std::string& certificate,
                                                        const std::string& key) {
  if (s_.IsRemoteMode()) {
    json::object body;
    body["name"] = name;
    body["cert"] = certificate;
    body["key"] = key;
    return Done(s_.ApiSend("POST", "certificate", json::serialize(body)));
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  return core::ImportCertificateWithKey(core::GetCertificatesDir(true), name, certificate, key);
}

console::Result<void> ServerImpl::AddCertificate(const std::string& name,
                                                 const std::string& certificate) {
  if (s_.IsRemoteMode()) {
    json::object body;
    body["name"] = name;
    body["cert"] = certificate;
    // Marks the certificate as a trusted one sent without a key. This member and the missing "key"
    // are what set the request apart from that of AddCertificateWithKey; locally a different
    // import routine makes the distinction.
    body["ca"] = true;
    return Done(s_.ApiSend("POST", "certificate", json::serialize(body)));
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  return core::ImportTrustedCertificate(core::GetCertificatesDir(true), name, certificate);
}

console::Result<void> ServerImpl::DeleteCertificate(const std::string& name) {
  if (s_.IsRemoteMode()) return Done(s_.ApiDelete("certificate?name=" + UrlEscape(name)));
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  // The result is passed on as it is: unlike DeleteSecret, nothing here turns a not-found error
  // into success.
  return core::DeleteCertificate(core::GetCertificatesDir(false), name);
}

console::Result<std::vector<core::CertificateInfo>> ServerImpl::EnumCertificates() {
  if (s_.IsRemoteMode()) {
    auto text = s_.ApiGet("certificates");
    if (!text) return text.error();
    std::vector<core::CertificateInfo> list;
    if (text->empty()) return list;
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    const json::array* items = reply->if_array();
    if (items == nullptr) return NotAvailable();
    // Has to come before the look at the first item, as front() on an empty array is undefined.
    if (items->empty()) return list;
    // A list of names (an older server) or a list of records.
    const bool names = items->front().is_string();
    // The first item settles the form for the whole list. In a list of names, items that are not
    // strings are skipped: ["a", 5, "b"] gives two entries, "a" and "b".
    for (const json::value& item : *items) {
      if (!names) {
        list.push_back(json::value_to<core::CertificateInfo>(item));
      } else if (item.is_string()) {
        // A bare name fills in nothing else, so the other fields of the record keep their
        // defaults.
        core::CertificateInfo info;
        info.name = item.get_string();
        list.push_back(std::move(info));
      }
    }
    return list;
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  return core::EnumCertificates(core::GetCertificatesDir(true));
}

console::Result<std::string> ServerImpl::GetPublicCertificatePem(const std::string& name) {
  if (s_.IsRemoteMode()) {
    auto text = s_.ApiGet("certificate?name=" + UrlEscape(name));
    if (!text) return text.error();
    // The PEM text arrives as a JSON string, and parsing it turns the escaped line breaks back
    // into real ones.
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    if (!reply->is_string()) return NotAvailable();
    return std::string(reply->get_string());
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  // The certificate blocks only, never the key; a CA entry when there is no plain one.
  return core::LoadCertificate(core::GetCertificatesDir(false), name);
}

bool ServerImpl::CanEditCertificates() {
  if (s_.IsRemoteMode()) return RemoteAllows("certificate", kAllowPost | kAllowDelete);
  return s_.IsLocalMode() && core::CanWriteFolder(core::GetCertificatesDir(false));
}

// ---- The storage folder and its limits ----

console::Result<fs::path> ServerImpl::GetStorageDir() {
  if (s_.IsRemoteMode()) {
    auto text = QuietRequest("GET", "storage-dir", {});
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    if (!reply->is_string()) return Generic(errc::no_such_file_or_directory);
    // The path names a folder on the server's machine, so it is not checked against the disk of
    // this one.
    return fs::path(std::string(reply->get_string()));
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  return core::LoadStorageConfig(false);
}

// Only on the server's machine: the server service watches storage.config.json, reopens the
// storage and restarts the collector itself.
console::Result<void> ServerImpl::SetStorageDir(const fs::path& folder) {
  // Answered with "operation not permitted" and not with 22, so a caller can tell a remote session
  // from having no server or a bad folder.
  if (s_.IsRemoteMode()) return Generic(errc::operation_not_permitted);
  if (!s_.IsLocalMode()) return NotAvailable();
  // A relative folder would depend on the server's working folder.
  if (folder.empty() || !folder.is_absolute()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  return core::SaveStorageConfig(folder);
}

bool ServerImpl::CanSetStorageDir() {
  // Remote mode gets no without a request, in step with SetStorageDir, which refuses it.
  return s_.IsLocalMode() && console::detail::MayWriteExistingFile(core::GetStorageConfigFile(false));
}

namespace {

// A limit as reported: a whole number above 0, else 0.
std::int64_t PositiveLimit(const json::value* v) {
  // A missing member arrives here as a null pointer. Examples: 720 stays 720, while 0, -5, 1.5,
  // the string "720" and a missing member all become 0.
  if (v == nullptr) return 0;
  auto n = json::try_value_to<std::int64_t>(*v);
  return n && *n > 0 ? *n : 0;
}

// The same rule for a setting of the index: one that cannot be read gives 0, just like one that is
// not positive.
std::int64_t PositiveSetting(strg::Index& index, std::string_view name) {
  auto n = index.GetSettingInt(name);
  return n && *n > 0 ? *n : 0;
}

}  // namespace

console::Result<IServer::StorageLimits> ServerImpl::GetStorageLimits() {
  StorageLimits limits;
  if (s_.IsRemoteMode()) {
    auto text = QuietRequest("GET", "storage-limits", {});
    if (!text) return text.error();
    auto reply = ParseBody(*text);
    if (!reply) return reply.error();
    const json::object* o = reply->if_object();
    // A reply that is no object fails the call, whereas a bad or missing member only zeroes its
    // own limit and leaves the other as reported.
    if (o == nullptr) return NotAvailable();
    limits.keep_hours = PositiveLimit(o->if_contains("keep_hours"));
    limits.keep_gb = PositiveLimit(o->if_contains("keep_gb"));
    return limits;
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  // The index locks itself for each step; a closed index has no limits to show.
  if (!s_.IsIndexOpen()) return limits;
  limits.keep_hours = PositiveSetting(s_.StorageIndex(), "KeepHours");
  limits.keep_gb = PositiveSetting(s_.StorageIndex(), "KeepGB");
  return limits;
}

console::Result<void> ServerImpl::SetStorageLimits(std::int64_t keep_hours, std::int64_t keep_gb) {
  // Both bounds are inclusive and both limits must pass: 720 hours with 0 GB is refused. The 0
  // that GetStorageLimits reports for an absent limit therefore cannot be saved back as it is.
  if (keep_hours < 1 || keep_hours > console::kMaxKeepHours || keep_gb < 1 ||
      keep_gb > console::kMaxKeepGb)
    return NotAvailable();
  if (s_.IsRemoteMode()) {
    json::object body;
    body["keep_hours"] = keep_hours;
    body["keep_gb"] = keep_gb;
    return Done(s_.ApiSend("PUT", "storage-limits", json::serialize(body)));
  }
  if (!s_.IsLocalMode()) return NotAvailable();
  WaitCursor wait(s_.Hooks().wait_cursor);
  // Reading treats a closed index as having no limits, but a write has nowhere to go and must
  // fail.
  if (!s_.IsIndexOpen()) return Generic(errc::no_such_file_or_directory);
  // The running server's storage supervisor takes them up at its next configuration apply.
  if (auto set = s_.StorageIndex().SetSettingInt("KeepHours", keep_hours); !set) return set;
  // Reached only once KeepHours is stored; if that write fails, KeepGB is left untouched. Remotely
  // both limits go in one request.
  return s_.StorageIndex().SetSettingInt("KeepGB", keep_gb);
}

bool ServerImpl::CanEditStorageLimits() {
  if (s_.IsRemoteMode()) return RemoteAllows("storage-limits", kAllowPut);
  // Locally the limits live in the index, so the test is whether it is open, the same condition
  // SetStorageLimits checks before it writes.
  return s_.IsLocalMode() && s_.IsIndexOpen();
}
