/*
 * Stores a certificate's key password as a secret beside the certificate on the server, removes it
 * again, and proposes certificate names. Nothing but the secret's name and description ties it to
 * its certificate, so adding and deleting must build both with the same core helpers. The
 * functions keep no state and work through the server passed in.
 */
#include "Manager/shell/cert_passwords.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/system/errc.hpp>

#include "Manager/local/cert_import.h"

namespace console {
namespace {

namespace errc = boost::system::errc;

constexpr std::string_view kDefaultPrefix = "Certificate";

// "PWD_NAME" or "PWD_NAME_<digits>": the names the console gives key-password secrets.
bool IsPasswordSecretName(std::string_view secret, std::string_view name) {
  const std::string base = core::CertificatePasswordSecretName(name);
  if (secret == base) return true;
  // Requires at least one character after the underscore, and the size test comes first so that
  // the index below stays in range.
  if (secret.size() <= base.size() + 1 || secret.substr(0, base.size()) != base ||
      secret[base.size()] != '_')
    return false;
  const std::string_view number = secret.substr(base.size() + 1);
  return number.find_first_not_of("0123456789") == std::string_view::npos;
}

// The number `rest` stands for when it is written exactly as that number is printed: an
// optional "-", then "0" or digits without a leading zero, within 32 bits.
std::optional<std::int32_t> CanonicalNumber(std::string_view rest) {
  std::int32_t value = 0;
  const char* end = rest.data() + rest.size();
  const auto [ptr, ec] = std::from_chars(rest.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  // from_chars also accepts "007" and "-0"; printing the value back and comparing rejects them. An
  // empty rest has already failed above.
  if (std::to_string(value) != rest) return std::nullopt;
  return value;
}

}  // namespace

Result<void> AddCertificateWithPassword(IServer* server, const std::string& name,
                                        const std::string& cert_pem, const std::string& key_pem,
                                        const std::string& key_password,
                                        std::string* secret_name) {
  if (server == nullptr) return errc::make_error_code(errc::invalid_argument);
  // Cleared before any server call, so the caller finds it empty after a failure or when there is
  // no password.
  if (secret_name != nullptr) secret_name->clear();
  if (auto added = server->AddCertificateWithKey(name, cert_pem, key_pem); !added)
    return added.error();
  if (key_password.empty()) return {};

  std::vector<std::string> taken;
  // A failed listing does not stop the add: the taken names stay empty and AddSecret's result
  // decides.
  if (auto listed = server->EnumSecrets(false)) {
    taken.reserve(listed->size());
    for (auto& entry : *listed) taken.push_back(std::move(entry.first));
  }
  const std::string secret = core::MakeUniquePasswordSecretName(name, taken);
  auto stored =
      server->AddSecret(secret, core::CertificatePasswordSecretDescription(name), key_password);
  // Without its password secret the new certificate is taken back, so the caller does not get an
  // error with the certificate left behind by design.
  if (!stored) {
    // The first failure is the one reported; the roll-back's own result would only hide it.
    (void)server->DeleteCertificate(name);
    return stored.error();
  }
  if (secret_name != nullptr) *secret_name = secret;
  return {};
}

void DeleteCertificatePasswordSecret(IServer* server, const std::string& name) {
  if (server == nullptr) return;
  const std::string description = core::CertificatePasswordSecretDescription(name);
  // Descriptions are requested here because the match below needs them.
  auto listed = server->EnumSecrets(true);
  // Without a list only the unnumbered name can be derived, so numbered secrets are not tried.
  if (!listed) {
    (void)server->DeleteSecret(core::CertificatePasswordSecretName(name));
    return;
  }
  // Both tests must hold: the description names the certificate, and the name pattern spares
  // secrets that merely share the description. The loop continues after a match, so several
  // secrets can go.
  for (const auto& [secret, secret_description] : *listed)
    if (secret_description == description && IsPasswordSecretName(secret, name))
      (void)server->DeleteSecret(secret);
}

// "Certificate2" and "Certificate7" lead to "Certificate8"; a null server or failed listing gives
// "Certificate1".
std::string MakeDefaultCertificateName(IServer* server) {
  std::int32_t next = 1;
  if (server != nullptr) {
    if (auto listed = server->EnumCertificates()) {
      for (const core::CertificateInfo& info : *listed) {
        const std::string_view stored = info.name;
        if (stored.size() < kDefaultPrefix.size() ||
            stored.substr(0, kDefaultPrefix.size()) != kDefaultPrefix)
          continue;
        const std::optional<std::int32_t> number =
            CanonicalNumber(stored.substr(kDefaultPrefix.size()));
        // Negative numbers and zero end here, since next starts at 1.
        if (!number || *number < next) continue;
        next = *number == std::numeric_limits<std::int32_t>::max() ? *number : *number + 1;
      }
    }
  }
  return std::string(kDefaultPrefix) + std::to_string(next);
}

std::string SuggestCertificateName(IServer* server, std::string_view cert_pem) {
  if (const auto shown = core::GetCertificateNameFromPem(cert_pem)) {
    std::string name = core::SanitizeCertificateName(*shown);
    // The limit counts bytes, not characters; an empty or longer name falls back to the numbered
    // default.
    if (!name.empty() && name.size() <= 128) return name;
  }
  return MakeDefaultCertificateName(server);
}

bool IsFileExistsError(const boost::system::error_code& ec) {
  // Compares with a portable condition, so equivalent codes of other error categories match too.
  return ec == errc::file_exists;
}

}  // namespace console
