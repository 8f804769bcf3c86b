/*
 * Chooses the host name a server certificate is issued to, and replaces the stored remote access
 * certificate in a fixed sequence: generate, delete the old one, store the new pair with its
 * password.
 */
#include "Manager/shell/remote_access_cert.h"

#include <stdexcept>

#include "Manager/shell/cert_passwords.h"

namespace console {

std::string ServerCertificateHost(IManager& manager, const std::string& local_name) {
  if (!manager.IsRemote()) return local_name;
  std::string host = manager.GetServerHost();
  // The size test keeps front() and back() off an empty string. "[::1]" becomes "::1", while a
  // host without brackets passes unchanged.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

void CreateRemoteAccessCertificate(IServer& server, const std::string& key_password,
                                   const std::string& computer_name, std::string* secret_name,
                                   const CertificateGenerator& generate) {
  core::SelfSignedCertParams params;
  params.key_password = key_password;
  params.key_bits = 2048;
  params.days = 3650;
  params.cn = computer_name.empty() ? std::string("localhost") : computer_name;
  const core::GeneratedCertificate made =
      generate ? generate(params) : core::GenerateSelfSignedCertificate(params);

  // When the listing fails, no deletion is tried and the sequence goes on.
  if (auto listed = server.EnumCertificates()) {
    for (const core::CertificateInfo& info : *listed) {
      if (info.name == kRemoteAccessCertificate) {
        (void)server.DeleteCertificate(kRemoteAccessCertificate);
        break;
      }
    }
  }
  // Runs whether or not a certificate was listed, so a password secret left behind without its
  // certificate goes too.
  DeleteCertificatePasswordSecret(&server, kRemoteAccessCertificate);
  const auto stored = AddCertificateWithPassword(&server, kRemoteAccessCertificate, made.cert_pem,
                                                 made.key_pem, key_password, secret_name);
  if (!stored) throw std::runtime_error(stored.error().message());
}

}  // namespace console
