/*
 * Holds the rules behind the settings lists of e-mail accounts and HTTP endpoints, and behind
 * importing a configuration file, as free functions that share no state. For the lists it proposes
 * a numbered name, fills in a new entry's defaults and checks an entry, reporting the first bad
 * field with its message. For an import, ReadImportedConfig loads the file and has ClassifyImport
 * tell its format from its top-level keys. MergePreviousServerConfig then combines a document of
 * the previous format with the current configuration and settles which passwords survive.
 */
#include "Manager/Settings/account_list_pages.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "Manager/RemoteConnection/remote_connection.h"
#include "Manager/common/res_strings.h"
#include "core/configuration_v6/config_merge.h"
#include "core/configuration_v6/json_pointer.h"
#include "core/files.h"

namespace json = boost::json;

namespace sets {

namespace {

// The number n when `text` is exactly its decimal form; nothing otherwise (or past 64 bits).
std::optional<std::uint64_t> PlainNumber(std::string_view text) {
  // Leading zeros are refused so that one number has one spelling: "7" counts, "07" does not,
  // while "0" alone does. Signs and spaces fail in from_chars.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

// One pass keeps the counter above the highest number seen, so the order of names does not matter
// and gaps are not filled: with prefix "Account", the names "Account 1" and "Account 3" give
// "Account 4".
std::string NextEntryName(const std::vector<std::string>& names, std::string_view prefix) {
  const std::string head = std::string(prefix) + " ";
  std::uint64_t counter = 1;
  for (const std::string& name : names) {
    // The size test also skips a name that is just the head, so at least one character is left to
    // parse.
    if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) continue;
    const auto n = PlainNumber(std::string_view(name).substr(head.size()));
    // The greatest possible number gives no successor: the counter stays where it is.
    if (n && *n >= counter && *n < std::numeric_limits<std::uint64_t>::max()) counter = *n + 1;
  }
  return head + std::to_string(counter);
}

int SmtpConnectionOf(const SmtpProfile& account) {
  // starttls counts only when secure is set; an account with starttls alone reads as plain.
  if (!account.secure) return kSmtpPlain;
  return account.starttls ? kSmtpStartTls : kSmtps;
}

// Writes both flags each time, so no stale starttls is left behind. A value other than the two
// secure kinds gives a plain connection.
void SetSmtpConnection(SmtpProfile& account, int connection) {
  account.secure = connection == kSmtps || connection == kSmtpStartTls;
  account.starttls = connection == kSmtpStartTls;
}

// The port is checked from its own 32-bit argument, not from account.port, so an entry such as
// 70000 is seen as typed and refused. Checks run in order and the first failure is returned.
std::optional<ListPageError> CheckSmtpAccount(const SmtpProfile& account, std::int32_t port) {
  if (account.name.empty()) return ListPageError{"name", LoadResString(11375)};
  if (account.server.empty()) return ListPageError{"server", LoadResString(11376)};
  if (port < 1 || port > 65535) return ListPageError{"port", LoadResString(11377)};
  if (account.from.empty()) return ListPageError{"from", LoadResString(11380)};
  return std::nullopt;
}

std::optional<ListPageError> CheckHttpEndpoint(const HttpEndpoint& endpoint) {
  if (endpoint.name.empty()) return ListPageError{"name", LoadResString(11559)};
  if (endpoint.server.empty()) return ListPageError{"server", LoadResString(11560)};
  if (endpoint.content_type.empty()) return ListPageError{"content_type", LoadResString(11574)};
  // The two credentials share one message; the field name tells which of them is missing.
  if (endpoint.authentication != 0) {
    if (endpoint.username.empty()) return ListPageError{"username", LoadResString(11561)};
    if (endpoint.password.empty()) return ListPageError{"password", LoadResString(11561)};
  }
  return std::nullopt;
}

SmtpProfile NewSmtpAccount(const std::string& name) {
  SmtpProfile account;
  account.name = name;
  // 587 is the mail submission port, where a session starts in plain text and is upgraded, hence
  // STARTTLS below. Change the two together.
  account.port = 587;
  account.timeout = 10000;
  SetSmtpConnection(account, kSmtpStartTls);
  return account;
}

HttpEndpoint NewHttpEndpoint(const std::string& name) {
  HttpEndpoint endpoint;
  endpoint.name = name;
  endpoint.request_type = "POST";
  endpoint.content_type = "text/plain";
  endpoint.user_agent = RemoteConnection::kUserAgent;
  endpoint.server = kEndpointPlaceholderServer;
  endpoint.authentication = 0;
  return endpoint;
}

// Works on its own copy, so the caller's endpoint keeps its credentials. Without basic
// authentication the result carries none, and leftovers from an earlier choice are not stored.
HttpEndpoint StoredEndpoint(HttpEndpoint endpoint, bool basic) {
  endpoint.authentication = basic ? 1 : 0;
  if (!basic) {
    endpoint.username.clear();
    endpoint.password.clear();
  }
  return endpoint;
}

ImportKind ClassifyImport(const json::value& document) {
  const json::object* root = document.if_object();
  if (root == nullptr) return ImportKind::kIgnored;
  const json::value* version = root->if_contains("version");
  // The version must be the string "7"; the number 7 does not match.
  const bool current = version != nullptr && version->is_string() && version->as_string() == "7";
  // Tested before "core", so a version "7" document holding both keys is current; one without
  // "server" can still count as previous.
  if (current && root->contains("server")) return ImportKind::kCurrent;
  if (root->contains("core")) return ImportKind::kPrevious;
  return ImportKind::kIgnored;
}

ImportedConfig ReadImportedConfig(const std::filesystem::path& path) {
  ImportedConfig imported;
  auto document = core::ReadJsonFile(path, core::kMaxJsonFileBytes);
  if (!document) {
    // On this path kind and document keep their initial values, so error has to be looked at
    // first. A readable file of unknown shape is no error: it comes back as kIgnored.
    imported.error = document.error();
    return imported;
  }
  imported.document = std::move(*document);
  imported.kind = ClassifyImport(imported.document);
  return imported;
}

json::value MergePreviousServerConfig(const json::value& current, const json::value& previous) {
  // The merge changes a copy, because the current archive password is read from the untouched
  // original further down.
  json::value merged = current;
  core::v6::MergeServerConfig(merged, previous);
  // A previous password field held the identifier of a password enciphered for the old computer,
  // not the password: the import takes none (the migration deciphers them). The archive keeps
  // the current password; the imported e-mail accounts have none until it is set again.
  static constexpr std::string_view kArchive = "/storage/supervisor/archive";
  if (json::value* archive = core::v6::FindPointer(merged, kArchive);
      archive != nullptr && archive->is_object()) {
    // When the current configuration has no archive password, the field is erased, so the old
    // identifier cannot remain in the result.
    const json::value* kept = core::v6::FindPointer(current, std::string(kArchive) + "/password");
    if (kept != nullptr)
      archive->get_object()["password"] = *kept;
    else
      archive->get_object().erase("password");
  }
  // Only a list the previous profiles replaced; the current accounts keep their passwords.
  const json::value* profiles = core::v6::FindPointer(previous, "/smtp_profiles");
  // The list has a different key in each format: its presence is tested in the previous document,
  // the erasing is done in the merged one.
  if (json::value* accounts = core::v6::FindPointer(merged, "/email_accounts");
      profiles != nullptr && profiles->is_array() && accounts != nullptr && accounts->is_array()) {
    for (json::value& account : accounts->get_array())
      if (account.is_object()) account.get_object().erase("password");
  }
  return merged;
}

// Anything but a real JSON true at ui.active means off: a missing key, the string "true" and the
// number 1 all give false.
bool RemoteAccessOn(const json::value& document) {
  const json::object* root = document.if_object();
  if (root == nullptr) return false;
  const json::value* ui = root->if_contains("ui");
  if (ui == nullptr || !ui->is_object()) return false;
  const json::value* active = ui->as_object().if_contains("active");
  return active != nullptr && active->is_bool() && active->as_bool();
}

}  // namespace sets
