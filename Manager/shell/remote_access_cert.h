#pragma once
// The self-signed certificate "remote_access" that the server page makes when encrypted remote
// access is turned on without a certificate: issued to the computer name for 3650 days, its
// 2048-bit key encrypted with the given password, which goes into the key's password secret.
// UI thread (a short sequence of IServer calls).

#include <functional>
#include <string>

#include "Manager/local/self_signed_cert.h"
#include "Manager/shell/interfaces.h"

namespace console {

inline constexpr char kRemoteAccessCertificate[] = "remote_access";

using CertificateGenerator =
    std::function<core::GeneratedCertificate(const core::SelfSignedCertParams&)>;

// Generates the new key and certificate first; only then deletes an existing "remote_access"
// with its password secrets and stores the new one under that name, so a failed generation
// leaves the certificate that the web server's settings still name. Throws std::runtime_error
// with the generation's or the store's message. `generate` is core::GenerateSelfSignedCertificate
// unless given. The name of the new password secret goes to `secret_name` when given.
void CreateRemoteAccessCertificate(IServer& server, const std::string& key_password,
                                   const std::string& computer_name,
                                   std::string* secret_name = nullptr,
                                   const CertificateGenerator& generate = {});

}  // namespace console
