/*
 * Builds OpenSSL contexts, loads certificates and keys into them, and turns each library failure
 * into an error code. The code relies on the calling thread's OpenSSL error queue: it is emptied
 * before the library calls, so that TakeTlsError, which reads the oldest entry, reports the call
 * that just failed and not earlier work. CertificateKeyProblem is a dry run of the whole path: it
 * finds the file, makes a throwaway TLS 1.2 server context, and loads first the chain and then the
 * key from that one file.
 */
#include "core/tls_context.h"

#include "core/core_common.h"
#include "core/secret_refs.h"
#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <boost/asio/ssl/error.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace core {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The library takes the returned length as the password's end, so no NUL is written. `user` is the
// string UsePrivateKeyFile registers, and null once that call is over.
int PasswordCallback(char* buffer, int size, int rwflag, void* user) noexcept {
  const auto* password = static_cast<const std::string*>(user);
  if (rwflag != 0 || password == nullptr || size <= 0) return 0;  // never a password to write
  const std::size_t length = std::min(password->size(), static_cast<std::size_t>(size));
  std::memcpy(buffer, password->data(), length);
  return static_cast<int>(length);
}

// The CBC suites are on the context for TLS 1.0 and 1.1 clients. A client that offers TLS 1.2
// gets that version or a later one (the version is chosen before the suite), so its
// connection's list is narrowed to the AEAD suites before the suite is chosen.
int LegacySuitesForLegacyClientsOnly(SSL* ssl, int* alert, void* /*arg*/) noexcept {
  // A TLS 1.3 client also writes 1.2 in this field, so the test sends both kinds on to the
  // narrowing below.
  if (SSL_client_hello_get0_legacy_version(ssl) < TLS1_2_VERSION) return SSL_CLIENT_HELLO_SUCCESS;
  const long max = SSL_get_max_proto_version(ssl);
  // 0 means no maximum is set. Under a maximum of TLS 1.1 even a client offering 1.2 ends at 1.1
  // or lower, where the AEAD suites do not exist, so narrowing would leave it no suite.
  if (max != 0 && max < TLS1_2_VERSION) return SSL_CLIENT_HELLO_SUCCESS;
  // This changes the one connection's list; the context keeps the CBC suites for the next client.
  if (SSL_set_cipher_list(ssl, kForwardSecretAeadCiphers) != 1) {
    ERR_clear_error();
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

error_code TakeTlsError() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  // A code of 0 would read as success in the callers' `if (ec)` tests, so a failure without a
  // queued error still gets a value.
  if (e == 0) return {EIO, boost::system::system_category()};
  if (ERR_SYSTEM_ERROR(e)) return {ERR_GET_REASON(e), boost::system::system_category()};
  return {static_cast<int>(e), asio::error::get_ssl_category()};
}

boost::system::result<std::unique_ptr<asio::ssl::context>> MakeSingleVersionTlsContext(
    TlsSide side, int version) {
  ERR_clear_error();
  SSL_CTX* handle =
      SSL_CTX_new(side == TlsSide::kServer ? TLS_server_method() : TLS_client_method());
  if (handle == nullptr) return TakeTlsError();
  auto context = std::make_unique<asio::ssl::context>(handle);  // owns the handle from here
  const int pinned = version == 13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  if (SSL_CTX_set_min_proto_version(handle, pinned) != 1 ||
      SSL_CTX_set_max_proto_version(handle, pinned) != 1)
    return TakeTlsError();
  SSL_CTX_set_options(handle, SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_verify(handle, SSL_VERIFY_NONE, nullptr);
  if (side == TlsSide::kServer) {
    if (const error_code ec = UseForwardSecretCiphers(handle)) return ec;
    if (const error_code ec = ResumeNoSessions(handle)) return ec;
  }
  return context;
}

error_code ResumeNoSessions(SSL_CTX* handle) {
  static constexpr unsigned char kSessionIdContext[] = "brd7";
  ERR_clear_error();
  // For TLS 1.3 this option alone only switches the server to stateful tickets; the ticket count
  // of 0 below is what stops them.
  SSL_CTX_set_options(handle, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(handle, 0);
  SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_OFF);
  if (SSL_CTX_set_session_id_context(handle, kSessionIdContext, sizeof kSessionIdContext - 1) != 1)
    return TakeTlsError();
  return {};
}

// With `legacy_too` the CBC suites are for TLS 1.0 and 1.1 connections only: the context's
// client-hello callback holds a client that offers TLS 1.2 or later to the AEAD suites.
error_code UseForwardSecretCiphers(SSL_CTX* handle, bool legacy_too) {
  ERR_clear_error();
  // The "!" entries remove their suites for good, so the part appended after them cannot bring one
  // back.
  const std::string list = legacy_too ? std::string(kForwardSecretAeadCiphers) + ":ECDHE+AES+SHA1"
                                      : std::string(kForwardSecretAeadCiphers);
  if (SSL_CTX_set_cipher_list(handle, list.c_str()) != 1) return TakeTlsError();
  // A context holds a single client-hello callback: this replaces an earlier one, and setting
  // another later would drop the narrowing.
  if (legacy_too) SSL_CTX_set_client_hello_cb(handle, &LegacySuitesForLegacyClientsOnly, nullptr);
  SSL_CTX_set_options(handle, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_dh_auto(handle, 1) != 1) return TakeTlsError();
  return {};
}

error_code UseCertificateChainFile(asio::ssl::context& context, const std::string& file) {
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(context.native_handle(), file.c_str()) != 1)
    return TakeTlsError();
  return {};
}

error_code UsePrivateKeyFile(asio::ssl::context& context, const std::string& file,
                             std::string password) {
  SSL_CTX* handle = context.native_handle();
  SSL_CTX_set_default_passwd_cb(handle, &PasswordCallback);
  // The context now points at this function's own parameter, so the pointer must be reset on
  // failure too; that is why the error is kept in `ec` instead of returned at once.
  SSL_CTX_set_default_passwd_cb_userdata(handle, &password);
  error_code ec;
  ERR_clear_error();
  // When the context already has a certificate, the library also fails here if the key does not
  // belong to it.
  if (SSL_CTX_use_PrivateKey_file(handle, file.c_str(), SSL_FILETYPE_PEM) != 1) ec = TakeTlsError();
  SSL_CTX_set_default_passwd_cb_userdata(handle, nullptr);
  OPENSSL_cleanse(password.data(), password.size());
  return ec;
}

std::optional<CertificateProblem> CertificateKeyProblem(std::string_view certificate,
                                                        std::string_view private_key_pwd) {
  const std::string name(certificate);
  if (certificate.empty()) return CertificateProblem{"certificate", "no certificate is named."};
  auto path = GetCertificateFile(certificate);
  if (!path)
    return CertificateProblem{"certificate", "the certificate \"" + name +
                                                 "\" cannot be read from the certificate store: " +
                                                 ErrorMessage(path.error())};
  auto context = MakeSingleVersionTlsContext(TlsSide::kServer, 12);
  if (!context) return CertificateProblem{"certificate", ErrorMessage(context.error())};
  const std::string file = path->string();
  // The chain goes first so that the key load below is checked against its certificate.
  if (error_code ec = UseCertificateChainFile(**context, file))
    return CertificateProblem{"certificate", "the certificate \"" + name +
                                                 "\" does not load: " + ErrorMessage(ec)};
  if (error_code ec = UsePrivateKeyFile(**context, file, ReadSecret(private_key_pwd)))
    return CertificateProblem{"private_key_pwd", "the private key of the certificate \"" + name +
                                                     "\" does not load with this password: " +
                                                     ErrorMessage(ec)};
  return std::nullopt;
}

}  // namespace core
