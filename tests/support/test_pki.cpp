/*
 * Makes keys and certificates for TLS tests, mostly by running the openssl tool, and hands back
 * the paths of the PEM files. GetTestPki builds one shared set through Make and Req in a temporary
 * directory, which a static holder removes at process exit. MakeSelfSigned and
 * MakeExpiredSelfSigned write single pairs into the caller's directory and leave their removal to
 * the caller. Failure shows as empty paths, so callers check those before using the files.
 */
#include "tests/support/test_pki.h"

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tests/support/run_tool.h"

namespace brd_test {

namespace fs = std::filesystem;

namespace {

// Makes a new P-256 key and a certificate valid for two days. With -CA and -CAkey in `extra` that
// CA signs it; without them the certificate is self-signed.
bool Req(const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {
      "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
      "-days",   "2"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunTool(argv, std::chrono::seconds(30), "").exit_code == 0;
}

bool Make(TestPki& pki) {
  std::string d = (fs::temp_directory_path() / "brd-pki-XXXXXX").string();
  // mkdtemp replaces the X's in `d` itself, so the real directory name can be read only after this
  // call.
  if (::mkdtemp(d.data()) == nullptr) return false;
  const fs::path dir = d;
  const auto p = [&](const char* name) { return (dir / name).string(); };
  const std::vector<std::string> by_ca = {"-CA", p("ca.pem"), "-CAkey", p("ca.key")};
  const auto signed_by_ca = [&](std::vector<std::string> args) {
    args.insert(args.end(), by_ca.begin(), by_ca.end());
    return args;
  };
  const std::vector<std::string> server_names = {"-subj", "/CN=localhost", "-addext",
                                                 "subjectAltName=DNS:localhost,IP:127.0.0.1"};
  const auto server = [&](std::vector<std::string> args) {
    args.insert(args.end(), server_names.begin(), server_names.end());
    return signed_by_ca(std::move(args));
  };
  // The CA comes first because the server and client requests read ca.pem and ca.key. The chain
  // stops at the first failure.
  const bool ok =
      Req({"-noenc", "-keyout", p("ca.key"), "-out", p("ca.pem"), "-subj",
           "/CN=Brindle Test CA"}) &&
      Req(server({"-noenc", "-keyout", p("server.key"), "-out", p("server.pem")})) &&
      Req(server({"-passout", std::string("pass:") + TestPki::kKeyPassword, "-keyout",
                  p("server-enc.key"), "-out", p("server-enc.pem")})) &&
      Req(signed_by_ca({"-noenc", "-keyout", p("client.key"), "-out", p("client.pem"), "-subj",
                        "/CN=client one"})) &&
      Req({"-noenc", "-keyout", p("self.key"), "-out", p("self.pem"), "-subj", "/CN=self client"});
  if (!ok) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return false;
  }
  // The paths are set only once every file exists, so a non-empty `dir`, which Ok() tests, means a
  // complete set.
  pki.dir = dir;
  pki.ca_cert = dir / "ca.pem";
  pki.ca_key = dir / "ca.key";
  pki.server_cert = dir / "server.pem";
  pki.server_key = dir / "server.key";
  pki.server_enc_cert = dir / "server-enc.pem";
  pki.server_enc_key = dir / "server-enc.key";
  pki.client_cert = dir / "client.pem";
  pki.client_key = dir / "client.key";
  pki.self_cert = dir / "self.pem";
  pki.self_key = dir / "self.key";
  return true;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  // Without the line feed, the END line of one file and the BEGIN line of the next would run
  // together in JoinPemFiles. A file that cannot be opened gives an empty string.
  if (!s.empty() && s.back() != '\n') s += '\n';
  return s;
}

}  // namespace

const TestPki& GetTestPki() {
  // The static is initialised once, even when several threads call first. A failed attempt is kept
  // too: later calls get the same empty TestPki and do not run openssl again.
  static const struct Holder {
    Holder() {
      if (!Make(pki)) pki = TestPki{};
    }
    ~Holder() {
      std::error_code ignored;
      if (!pki.dir.empty()) fs::remove_all(pki.dir, ignored);
    }
    TestPki pki;
  } holder;
  return holder.pki;
}

SelfSignedFiles MakeSelfSigned(const fs::path& dir, const std::string& stem,
                               const SelfSignedSpec& spec) {
  const fs::path cert = dir / (stem + ".pem");
  const fs::path plain = dir / (stem + ".plain.key");
  const fs::path key = dir / (stem + ".key");
  std::vector<std::string> req = {"openssl", "req", "-x509", "-newkey"};
  if (spec.rsa) {
    req.push_back("rsa:2048");
  } else {
    req.insert(req.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
  }
  req.insert(req.end(), {"-days", "2", "-noenc", "-keyout", plain.string(), "-out",
                         cert.string(), "-subj", spec.subject});
  if (!spec.alt_names.empty()) req.insert(req.end(), {"-addext", "subjectAltName=" + spec.alt_names});
  if (RunTool(req, std::chrono::seconds(60), "").exit_code != 0) return {};
  // The key is made unencrypted first, then rewritten by pkey, which picks the PEM form and adds
  // the encryption. The intermediate file is deleted after that succeeds.
  std::vector<std::string> pkey = {"openssl", "pkey", "-in", plain.string(), "-out", key.string()};
  if (spec.traditional) pkey.push_back("-traditional");
  if (!spec.password.empty()) pkey.insert(pkey.end(), {"-aes256", "-passout", "pass:" + spec.password});
  if (RunTool(pkey, std::chrono::seconds(30), "").exit_code != 0) return {};
  std::error_code ignored;
  fs::remove(plain, ignored);
  return {cert, key};
}

SelfSignedFiles MakeExpiredSelfSigned(const fs::path& dir, const std::string& stem) {
  const fs::path cert_file = dir / (stem + ".pem");
  const fs::path key_file = dir / (stem + ".key");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    // Offsets are in seconds from now: -10 * 24 * 3600 = -864000 is ten days ago, and the end
    // below, -86400, is one day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert), -10L * 24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), -1L * 24 * 3600);
    // This pointer belongs to the certificate, so adding the entry changes its subject in place
    // and `name` must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                              "DNS:localhost,IP:127.0.0.1");
    ok = san && X509_add_ext(cert, san, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not adding it worked.
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the names, dates, key and extension set
    // above; changing any of them later would invalidate it.
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* c = std::fopen(cert_file.c_str(), "w");
    FILE* k = std::fopen(key_file.c_str(), "w");
    ok = c && k && PEM_write_X509(c, cert) == 1 &&
         PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (c) std::fclose(c);
    if (k) std::fclose(k);
  }
  // Both free functions accept null, so this also serves when an allocation above failed.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) return {};
  return {cert_file, key_file};
}

std::string JoinPemFiles(const fs::path& first, const fs::path& second) {
  return ReadAll(first) + ReadAll(second);
}

}  // namespace brd_test
