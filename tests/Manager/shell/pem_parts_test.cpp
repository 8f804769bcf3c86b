// PEM text split as the certificate import sees it (a table of texts with their blocks), and a
// key checked against its certificate with real keys made by the openssl tool: plain and
// encrypted PKCS#8, traditional PEM-encrypted RSA, EC, a wrong password and a foreign key.

#include "Manager/shell/pem_parts.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Manager/local/self_signed_cert.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
using console::PemPairCheck;

std::string PemBlock(const std::string& label, const std::string& body) {
  return "-----BEGIN " + label + "-----\n" + body + "\n-----END " + label + "-----";
}

TEST(SplitPemText, BlocksAndFlags) {
  const std::string cert1 = PemBlock("CERTIFICATE", "AAAA");
  const std::string cert2 = PemBlock("X509 CERTIFICATE", "BBBB");
  const std::string trusted = PemBlock("TRUSTED CERTIFICATE", "TTTT");
  const std::string key = PemBlock("PRIVATE KEY", "KKKK");
  const std::string key2 = PemBlock("EC PRIVATE KEY", "LLLL");
  const std::string enc_pkcs8 = PemBlock("ENCRYPTED PRIVATE KEY", "EEEE");
  const std::string enc_rsa = PemBlock(
      "RSA PRIVATE KEY", "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,00\n\nRRRR");
  const std::string plain_rsa = PemBlock("RSA PRIVATE KEY", "PPPP");
  const std::string cut = "-----BEGIN CERTIFICATE-----\nCCCC\n";  // END line missing

  struct Case {
    const char* name;
    std::string text;
    std::string cert, key;
    bool encrypted, is_ca;
  };
  const std::vector<Case> cases = {
      {"certificate, intermediate and key", cert1 + "\n" + cert2 + "\n" + key + "\n",
       cert1 + "\n" + cert2, key, false, false},
      {"blocks without line feeds between", cert1 + cert2 + key, cert1 + "\n" + cert2, key, false,
       false},
      {"trusted certificate", trusted, trusted, "", false, false},
      {"encrypted PKCS#8", enc_pkcs8, "", enc_pkcs8, true, false},
      {"PEM-encrypted RSA", enc_rsa + "\n", "", enc_rsa, true, false},
      {"plain RSA", plain_rsa, "", plain_rsa, false, false},
      {"cut block skipped, scan goes on", cut + key + "\n" + cert1, cert1, key, false, false},
      {"cut block at the end", key + "\n" + cut, "", key, false, false},
      {"second key ignored", key2 + "\n" + key, "", key2, false, false},
      {"text around the blocks", "Bag Attributes\nsubject=/CN=x\n" + cert1 + "\ntrailer\n" +
                                      key + "\n-- end of file --",
       cert1, key, false, false},
      {"other blocks ignored", PemBlock("PUBLIC KEY", "QQQQ") + PemBlock("DH PARAMETERS", "D"),
       "", "", false, false},
      {"unparsable certificate alone is no CA", cert1, cert1, "", false, false},
      {"empty", "", "", "", false, false},
      {"too short", "-----BEGIN ", "", "", false, false},
      {"label without dashes", "-----BEGIN CERTIFICATE\nAAAA", "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const console::PemParts parts = console::SplitPemText(c.text);
    EXPECT_EQ(parts.cert, c.cert);
    EXPECT_EQ(parts.key, c.key);
    EXPECT_EQ(parts.encrypted, c.encrypted);
    EXPECT_EQ(parts.is_ca, c.is_ca);
  }
}

TEST(SplitPemText, ManyCutBlocksStayFast) {
  // Clipboard text of any size: 4 MiB of blocks without an END line, then one whole block.
  std::string text;
  while (text.size() < (4u << 20)) text += "-----BEGIN CERTIFICATE-----\nAAAA\n";
  text += PemBlock("PRIVATE KEY", "KKKK");
  const auto start = std::chrono::steady_clock::now();
  const console::PemParts parts = console::SplitPemText(text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(parts.cert.empty());
  EXPECT_EQ(parts.key, PemBlock("PRIVATE KEY", "KKKK"));
}

TEST(SplitPemText, CaOnlyIsCa) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const std::string ca = brd_test::ReadText(pki.ca_cert);
  EXPECT_TRUE(console::SplitPemText(ca).is_ca);
  // A server certificate is no CA (the tool's certificates all claim to be CAs: one of ours);
  // nor is a CA with its key.
  core::SelfSignedCertParams params;
  params.cn = "server";
  EXPECT_FALSE(console::SplitPemText(core::GenerateSelfSignedCertificate(params).cert_pem).is_ca);
  const console::PemParts with_key =
      console::SplitPemText(ca + brd_test::ReadText(pki.ca_key));
  EXPECT_FALSE(with_key.is_ca);
  EXPECT_FALSE(with_key.key.empty());
}

class PemKeyPairTest : public brd_test::DataRootTest {};

TEST_F(PemKeyPairTest, KeysCheckedAgainstTheirCertificate) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const fs::path dir = brd_test::TestRoot();
  brd_test::SelfSignedSpec trad;
  trad.rsa = true;
  trad.traditional = true;
  trad.password = "trad pass";
  const brd_test::SelfSignedFiles rsa_trad = brd_test::MakeSelfSigned(dir, "trad", trad);
  brd_test::SelfSignedSpec ec;
  ec.subject = "/CN=ec";
  const brd_test::SelfSignedFiles ec_plain = brd_test::MakeSelfSigned(dir, "ec", ec);
  ASSERT_FALSE(rsa_trad.cert.empty());
  ASSERT_FALSE(ec_plain.cert.empty());
  const auto text = [](const fs::path& path) { return brd_test::ReadText(path); };
  ASSERT_TRUE(console::SplitPemText(text(rsa_trad.key)).encrypted)
      << "the openssl tool wrote no PEM-encrypted key";

  struct Case {
    const char* name;
    fs::path cert, key;
    std::string password;
    PemPairCheck expected;
  };
  const std::vector<Case> cases = {
      {"plain key", pki.server_cert, pki.server_key, "", PemPairCheck::kOk},
      {"plain key, password not needed", pki.server_cert, pki.server_key, "x", PemPairCheck::kOk},
      {"encrypted PKCS#8", pki.server_enc_cert, pki.server_enc_key,
       brd_test::TestPki::kKeyPassword, PemPairCheck::kOk},
      {"encrypted, wrong password", pki.server_enc_cert, pki.server_enc_key, "Key pass 2",
       PemPairCheck::kWrongPassword},
      {"encrypted, no password", pki.server_enc_cert, pki.server_enc_key, "",
       PemPairCheck::kWrongPassword},
      {"traditional RSA", rsa_trad.cert, rsa_trad.key, "trad pass", PemPairCheck::kOk},
      {"traditional RSA, wrong password", rsa_trad.cert, rsa_trad.key, "trad", 
       PemPairCheck::kWrongPassword},
      {"EC", ec_plain.cert, ec_plain.key, "", PemPairCheck::kOk},
      {"foreign key", pki.server_cert, pki.client_key, "", PemPairCheck::kForeignKey},
      {"foreign encrypted key", ec_plain.cert, rsa_trad.key, "trad pass",
       PemPairCheck::kForeignKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::CheckPemKeyPair(text(c.cert), text(c.key), c.password), c.expected);
  }
  EXPECT_EQ(console::CheckPemKeyPair(text(pki.server_cert), "-----BEGIN PRIVATE KEY-----\nAA\n"
                                                            "-----END PRIVATE KEY-----\n",
                                     ""),
            PemPairCheck::kUnreadableKey);
  EXPECT_EQ(console::CheckPemKeyPair("no certificate", text(pki.server_key), ""),
            PemPairCheck::kUnreadableCert);
  // A password longer than OpenSSL's buffer is simply wrong.
  EXPECT_EQ(console::CheckPemKeyPair(text(pki.server_enc_cert), text(pki.server_enc_key),
                                     std::string(5000, 'p')),
            PemPairCheck::kWrongPassword);
}

}  // namespace
