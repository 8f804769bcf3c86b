#pragma once
// TLS contexts pinned to one protocol version, shared by the listeners and clients that offer a
// "TLS 1.2 or TLS 1.3" choice, and the small pieces of OpenSSL error and key-password handling
// they all need.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <openssl/ssl.h>

namespace core {

enum class TlsSide { kServer, kClient };

// The oldest error of this thread's OpenSSL error queue as an error code (a system error the
// library recorded keeps its errno in the system category, others are in Asio's SSL category);
// the queue is emptied. EIO when the queue holds nothing.
boost::system::error_code TakeTlsError();

// The suites a listener offers below TLS 1.3: key exchange with forward secrecy (ECDHE, DHE)
// and authenticated encryption (AES-GCM, ChaCha20-Poly1305) only; TLS 1.3's own suites all are.
inline constexpr char kForwardSecretAeadCiphers[] =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!PSK:!SRP";

// Limits a server context's suites below TLS 1.3 to kForwardSecretAeadCiphers (with
// `legacy_too`, adds the ECDHE suites with CBC that TLS 1.0 and 1.1 need, having no other, for
// those connections only: the context's client-hello callback holds a client that offers
// TLS 1.2 or later to the AEAD suites), makes the server's order count and lets DHE use the
// library's built-in groups.
boost::system::error_code UseForwardSecretCiphers(SSL_CTX* handle, bool legacy_too = false);

// Makes a server context resume no session: no TLS 1.2 tickets, no TLS 1.3 tickets and no
// session cache, so every connection has a full handshake with every check of the peer, and a
// client that offers a session it saved simply gets a new one. The session id context is set
// all the same: on a context that asks for a peer certificate the library answers a session
// offered without one with an internal-error alert.
boost::system::error_code ResumeNoSessions(SSL_CTX* handle);

// A context that speaks exactly one protocol version: TLS 1.3 when `version` is 13, TLS 1.2 for
// every other value. Compression is off; no peer certificate is requested; a server context
// offers UseForwardSecretCiphers's suites and resumes no session (ResumeNoSessions), a client
// context the library's defaults.
boost::system::result<std::unique_ptr<boost::asio::ssl::context>> MakeSingleVersionTlsContext(
    TlsSide side, int version);

// Loads the certificate chain of the PEM file `file` into `context`.
boost::system::error_code UseCertificateChainFile(boost::asio::ssl::context& context,
                                                  const std::string& file);
// Loads the PEM private key of `file` into `context`. The password is handed to the library
// only while the key is read (cut to the length the library offers) and wiped afterwards; a
// callback stays installed so that the library never prompts on the terminal.
boost::system::error_code UsePrivateKeyFile(boost::asio::ssl::context& context,
                                            const std::string& file, std::string password);

// Why the store's certificate `certificate` cannot serve a listener whose key password is
// `private_key_pwd` ("%name%" secret references expanded): the certificate is not in the store,
// its chain does not load, or its key does not load with that password. Nothing when both load.
struct CertificateProblem {
  std::string_view member;  // "certificate" or "private_key_pwd"
  std::string text;
};
std::optional<CertificateProblem> CertificateKeyProblem(std::string_view certificate,
                                                        std::string_view private_key_pwd);

}  // namespace core
