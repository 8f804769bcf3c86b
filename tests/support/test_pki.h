#pragma once
// A small public-key infrastructure for TLS tests, made once per test process with the openssl
// tool and removed when the process ends: a CA, a server certificate signed by it (CN
// localhost, SAN DNS:localhost and IP:127.0.0.1) with a plain and with a password-protected
// key, a client certificate signed by the CA and a self-signed client. All keys are P-256.

#include <filesystem>
#include <string>

namespace brd_test {

struct TestPki {
  static constexpr const char* kKeyPassword = "Key pass 1";  // of server_enc_key

  std::filesystem::path dir;  // empty when the openssl tool failed
  std::filesystem::path ca_cert, ca_key;
  std::filesystem::path server_cert, server_key;
  std::filesystem::path server_enc_cert, server_enc_key;  // the key is password-protected
  std::filesystem::path client_cert, client_key;
  std::filesystem::path self_cert, self_key;

  bool Ok() const { return !dir.empty(); }
};

// The process's PKI, made on first use.
const TestPki& GetTestPki();

// The texts of the files joined, each ending in a line feed: a certificate store entry is the
// certificate followed by its key.
std::string JoinPemFiles(const std::filesystem::path& first, const std::filesystem::path& second);

// A self-signed certificate with its key in one of the PEM key forms, made in `dir` as
// STEM.pem and STEM.key by the openssl tool. `subject` is an -subj value ("/CN=web"),
// `alt_names` an optional subjectAltName value ("DNS:a,IP:10.0.0.1").
struct SelfSignedSpec {
  bool rsa = false;          // RSA 2048, else EC P-256
  bool traditional = false;  // "RSA/EC PRIVATE KEY" form, else PKCS#8 ("PRIVATE KEY")
  std::string password{};    // non-empty: the key is encrypted (AES-256) with it
  std::string subject = "/CN=brindle test";
  std::string alt_names{};
};
struct SelfSignedFiles {
  std::filesystem::path cert, key;  // empty when the openssl tool failed
};
SelfSignedFiles MakeSelfSigned(const std::filesystem::path& dir, const std::string& stem,
                               const SelfSignedSpec& spec);

// A self-signed certificate for "localhost" and 127.0.0.1 (EC P-256, plain key) that expired a
// day ago (valid from ten days ago), made in `dir` as STEM.pem and STEM.key with the TLS
// library (the openssl tool cannot date a certificate back).
SelfSignedFiles MakeExpiredSelfSigned(const std::filesystem::path& dir, const std::string& stem);

}  // namespace brd_test
