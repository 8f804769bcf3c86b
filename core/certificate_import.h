#pragma once
// New entries of the certificate store (core/core_certificates.h keeps its layout), written by
// the management API and by the console on the server's machine. Every check runs before
// anything is written, so a refused import leaves no file; nothing is logged. Errors are
// generic: 22 bad name or text, 27 too large, 28 the store is full (100 entries), 17 the name
// exists; write and folder errors pass through. Callers serialise their changes; any thread.
// Files are written the owner's alone (0600) from their creation on and new folders 0700: the
// main entries hold private keys in clear.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

namespace core {

inline constexpr std::size_t kMaxStoredCertificates = 100;

// Stores NAME.pem in the certificates folder: the certificate text, a line feed when it does
// not end in one, then the private key text (any PEM private-key form, encrypted or not). Only
// the PEM markers are checked; neither text is parsed.
boost::system::result<void> ImportCertificateWithKey(const std::filesystem::path& folder,
                                                     std::string_view name,
                                                     std::string_view cert_pem,
                                                     std::string_view key_pem);

// Every check ImportCertificateWithKey makes, writing nothing, with the store holding `pending`
// entries more than it does (those a dry run would have added before): the text it would write.
boost::system::result<std::string> CheckCertificateWithKey(const std::filesystem::path& folder,
                                                           std::string_view name,
                                                           std::string_view cert_pem,
                                                           std::string_view key_pem,
                                                           std::size_t pending = 0);

// Stores ca/NAME.pem: a text of certificate blocks only (no key), each a valid CA certificate,
// written unchanged. The "ca" folder is created when missing.
boost::system::result<void> ImportTrustedCertificate(const std::filesystem::path& folder,
                                                     std::string_view name,
                                                     std::string_view cert_pem);
// Every check ImportTrustedCertificate makes, writing nothing (`pending` as above).
boost::system::result<void> CheckTrustedCertificate(const std::filesystem::path& folder,
                                                    std::string_view name,
                                                    std::string_view cert_pem,
                                                    std::size_t pending = 0);

}  // namespace core
