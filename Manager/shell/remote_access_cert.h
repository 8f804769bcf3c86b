#pragma once
// The self-signed certificate "remote_access" that the server page makes when encrypted remote
// access is turned on without a certificate: issued to the server's host for 3650 days, its
// 2048-bit key encrypted with the given password, which goes into the key's password secret.
// UI thread (a short sequence of IServer calls).

#include <functional>
#include <string>

#include "Manager/local/self_signed_cert.h"
#include "Manager/shell/interfaces.h"

namespace console {

inline constexpr char kRemoteAccessCertificate[] = "remote_access";

// The host a certificate for the managed server is issued to (its common name and alternative
// name): managed remotely, the server's host as the connection names it (an IPv6 address
// without its brackets), since that is the name the console and other clients check it
// against; locally, `local_name`.
std::string ServerCertificateHost(IManager& manager, const std::string& local_name);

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
