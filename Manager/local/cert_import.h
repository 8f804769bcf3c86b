#pragma once
// Certificates written by the console straight into the server's certificate store on this
// machine (core/core_certificates.h keeps its layout), the certificate names it proposes and the
// names of the secrets that hold key passwords. Every check runs before anything is written, so
// a refused import leaves no file; nothing is logged, the callers show the error. Errors are
// generic: 22 bad name or text, 27 too large, 28 the store is full (100 entries), 17 the name
// exists; write and folder errors pass through. Callers serialise their changes; any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>
#include <openssl/types.h>

#include "core/certificate_import.h"

namespace core {

// The first certificate's common name, else its first usable alternative name.
std::optional<std::string> GetCertificateNameFromPem(std::string_view pem);

// The first e-mail, DNS or IP address entry of the alternative names that gives a text.
std::optional<std::string> GetSubjectAltName(const X509* cert);

// Every byte other than A-Z, a-z, 0-9, "-" and "_" becomes "_"; cut to 128 characters. The
// result may be empty.
std::string SanitizeCertificateName(std::string_view text);

std::string CertificatePasswordSecretName(std::string_view name);         // "PWD_" + name
std::string CertificatePasswordSecretDescription(std::string_view name);  // "For TLS certificate "

// "PWD_NAME" when free, else "PWD_NAME_n" with the smallest free n from 1.
std::string MakeUniquePasswordSecretName(std::string_view name,
                                         const std::vector<std::string>& existing);

// "PWD_NAME" when listed, else the listed "PWD_NAME_n" (digits only) with the smallest n.
std::optional<std::string> FindPasswordSecretName(std::string_view name,
                                                  const std::vector<std::string>& existing);

}  // namespace core
