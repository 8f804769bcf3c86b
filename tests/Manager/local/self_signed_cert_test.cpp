// Self-signed certificates made by the console, read back with the openssl tool: the fields and
// extensions as a TLS peer sees them, the validity against `date`, the alternative names as a
// table, the refusals with their exact texts, the encrypted key opened with the right and a
// wrong password, and a real TLS handshake between openssl s_server and s_client on the pair.

#include "Manager/local/self_signed_cert.h"

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pemerr.h>

#include "tests/support/console_run.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text of the exception `make` throws; empty when it throws none.
template <class F>
std::string SelfSignedError(F&& make) {
  try {
    make();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

// Seconds since the epoch of a date as openssl prints it ("Dec 15 14:03:00 2026 GMT").
std::int64_t EpochOf(const std::string& openssl_date) {
  const brd_test::ToolResult r = brd_test::RunTool({"date", "-u", "-d", openssl_date, "+%s"});
  if (r.exit_code != 0) return -1;
  return std::stoll(r.out);
}

class SelfSignedCertTest : public brd_test::DataRootTest {
 protected:
  // The pair written as STEM.crt and STEM.key in the test's folder.
  fs::path Write(const std::string& stem, const core::GeneratedCertificate& made) {
    const fs::path cert = brd_test::ProgramDataDir() / (stem + ".crt");
    brd_test::WriteText(cert, made.cert_pem);
    brd_test::WriteText(brd_test::ProgramDataDir() / (stem + ".key"), made.key_pem);
    return cert;
  }
  // One line of `openssl x509 -noout -<what>` ("serial=...", "notAfter=..."), after "=".
  static std::string Field(const fs::path& cert, const std::string& what) {
    const std::string out =
        brd_test::RunTool({"openssl", "x509", "-noout", "-" + what, "-in", cert.string()}).out;
    const std::size_t eq = out.find('=');
    if (eq == std::string::npos) return {};
    return out.substr(eq + 1, out.find_last_not_of("\r\n") - eq);
  }
  static std::string Text(const fs::path& cert) {
    return brd_test::RunTool(
               {"openssl", "x509", "-noout", "-text", "-nameopt", "RFC2253", "-in", cert.string()})
        .out;
  }
};

TEST_F(SelfSignedCertTest, CertificateAsOpensslReadsIt) {
  core::SelfSignedCertParams params;
  params.cn = "web01.example.org";
  params.c = "DE";
  params.st = "Bavaria";
  params.l = "Munich";
  params.o = "Example AG";
  params.ou = "IT Ops";
  const std::time_t before = std::time(nullptr);
  const core::GeneratedCertificate made = core::GenerateSelfSignedCertificate(params);
  const std::time_t after = std::time(nullptr);
  ASSERT_NE(made.key_pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  const fs::path cert = Write("web", made);
  const std::string text = Text(cert);
  SCOPED_TRACE(text);

  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
  const std::string subject =
      "OU=IT Ops,O=Example AG,L=Munich,ST=Bavaria,C=DE,CN=web01.example.org";
  EXPECT_NE(text.find("Subject: " + subject), std::string::npos);
  EXPECT_NE(text.find("Issuer: " + subject), std::string::npos);

  // A positive serial of at most 20 octets, never 0.
  const std::string serial = Field(cert, "serial");
  EXPECT_FALSE(serial.empty());
  EXPECT_LE(serial.size(), 40u) << serial;
  EXPECT_NE(serial.find_first_not_of('0'), std::string::npos) << serial;

  // The extensions in their order, the first two critical only.
  const char* const order[] = {"X509v3 Basic Constraints: critical\n                CA:FALSE",
                               "X509v3 Key Usage: critical\n                Digital Signature, "
                               "Key Encipherment",
                               "X509v3 Extended Key Usage: \n                TLS Web Server "
                               "Authentication",
                               "X509v3 Subject Key Identifier: \n",
                               "X509v3 Authority Key Identifier: \n",
                               "X509v3 Subject Alternative Name: \n                "
                               "DNS:web01.example.org\n"};
  std::size_t last = 0;
  for (const char* extension : order) {
    const std::size_t at = text.find(extension);
    ASSERT_NE(at, std::string::npos) << extension;
    EXPECT_GT(at, last) << extension;
    last = at;
  }
  // The authority key id names the certificate itself: by its own key id, or (OpenSSL 3.0
  // leaves the key id out of self-signed certificates without "always") by its own issuer name
  // and serial number.
  const std::size_t ski = text.find("X509v3 Subject Key Identifier: \n") + 32;
  const std::string key_id = text.substr(ski + 16, text.find('\n', ski) - ski - 16);
  const std::size_t aki = text.find("X509v3 Authority Key Identifier: \n") + 34;
  const std::string authority =
      text.substr(aki, text.find("X509v3 Subject Alternative", aki) - aki);
  std::string serial_colons;
  for (std::size_t i = 0; i < serial.size(); i += 2)
    serial_colons += (i == 0 ? "" : ":") + serial.substr(i, 2);
  EXPECT_TRUE(authority.find(key_id) != std::string::npos ||
              (authority.find("DirName:/CN=web01.example.org/C=DE/ST=Bavaria/L=Munich/"
                              "O=Example AG/OU=IT Ops\n") != std::string::npos &&
               authority.find("serial:" + serial_colons + "\n") != std::string::npos))
      << key_id << "\n" << authority;

  // notBefore five minutes back.
  const std::int64_t not_before = EpochOf(Field(cert, "startdate"));
  EXPECT_GE(not_before, before - 300 - 1);
  EXPECT_LE(not_before, after - 300 + 1);

  // The key belongs to the certificate and is unencrypted PKCS#8.
  const fs::path key = brd_test::ProgramDataDir() / "web.key";
  const auto from_cert = brd_test::RunTool({"openssl", "x509", "-noout", "-pubkey", "-in",
                                            cert.string()});
  const auto from_key = brd_test::RunTool(
      {"openssl", "pkey", "-pubout", "-passin", "pass:", "-in", key.string()});
  EXPECT_EQ(from_key.exit_code, 0);
  EXPECT_EQ(from_cert.out, from_key.out);

  // A second run makes another key and another serial.
  const core::GeneratedCertificate again = core::GenerateSelfSignedCertificate(params);
  const fs::path second = Write("web2", again);
  EXPECT_NE(Field(second, "serial"), serial);
  EXPECT_NE(again.key_pem, made.key_pem);
}

TEST_F(SelfSignedCertTest, NoNamesGiveAnEmptySubjectAndNoAlternativeNames) {
  const fs::path cert = Write("empty", core::GenerateSelfSignedCertificate({}));
  const std::string text = Text(cert);
  EXPECT_NE(text.find("Subject: \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Issuer: \n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos) << text;
}

TEST_F(SelfSignedCertTest, AlternativeNames) {
  struct Case {
    const char* name;
    std::string cn;
    std::vector<core::SanEntry> san;
    std::string joined;    // JoinSanEntries
    std::string openssl;   // the line openssl prints; empty: no extension
    std::string error;     // start of the error text, when the run fails
  };
  const Case cases[] = {
      {"common name as DNS", "server01", {}, "DNS:server01", "DNS:server01", ""},
      {"common name IPv4", "10.0.0.5", {}, "IP:10.0.0.5", "IP Address:10.0.0.5", ""},
      {"common name IPv6", "fe80::1", {}, "IP:fe80::1", "IP Address:FE80:0:0:0:0:0:0:1", ""},
      {"common name not an address", "1.2.3", {}, "IP:1.2.3", "",
       "Failed to create certificate extension (nid 85):\r\n[0x"},
      {"entries, an empty one left out",
       "ignored.example",
       {{core::kSanDns, "web01"}, {core::kSanDns, ""}, {core::kSanIp, "10.0.0.1"}},
       "DNS:web01,IP:10.0.0.1",
       "DNS:web01, IP Address:10.0.0.1",
       ""},
      {"nothing", "", {{core::kSanDns, ""}}, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::SelfSignedCertParams params;
    params.cn = c.cn;
    params.san = c.san;
    EXPECT_EQ(core::JoinSanEntries(params), c.joined);
    if (!c.error.empty()) {
      const std::string error =
          SelfSignedError([&] { core::GenerateSelfSignedCertificate(params); });
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      EXPECT_EQ(error.back(), '.') << error;
      continue;
    }
    const std::string text = Text(Write("san", core::GenerateSelfSignedCertificate(params)));
    if (c.openssl.empty()) {
      EXPECT_EQ(text.find("Subject Alternative Name"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("X509v3 Subject Alternative Name: \n                " + c.openssl +
                          "\n"),
                std::string::npos)
          << text;
    }
  }
}

TEST_F(SelfSignedCertTest, SanEntryOfAText) {
  const std::pair<const char*, const char*> cases[] = {
      {"server01", "DNS:server01"},    {"10.0.0.5", "IP:10.0.0.5"}, {"::1", "IP:::1"},
      {"1.2.3", "IP:1.2.3"},           {"123", "DNS:123"},          {"web.1", "DNS:web.1"},
      {"a:b", "IP:a:b"},               {"", "DNS:"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(core::MakeSanEntry(in), out) << in;
}

TEST_F(SelfSignedCertTest, ValidityInWholeDays) {
  const std::pair<int, std::int64_t> cases[] = {{0, 1}, {-5, 1}, {3650, 3650}, {36500, 36500}};
  for (const auto& [days, expected_days] : cases) {
    SCOPED_TRACE(days);
    core::SelfSignedCertParams params;
    params.cn = "days";
    params.days = days;
    const std::time_t before = std::time(nullptr);
    const fs::path cert = Write("days", core::GenerateSelfSignedCertificate(params));
    const std::time_t after = std::time(nullptr);
    const std::int64_t not_after = EpochOf(Field(cert, "enddate"));
    EXPECT_GE(not_after, before + expected_days * 86400 - 1);
    EXPECT_LE(not_after, after + expected_days * 86400 + 1);
  }
}

TEST_F(SelfSignedCertTest, RefusalsWithTheirTexts) {
  core::SelfSignedCertParams short_key;
  short_key.key_bits = 1024;
  EXPECT_EQ(SelfSignedError([&] { core::GenerateSelfSignedCertificate(short_key); }),
            "RSA key length must be at least 2048 bits.");

  core::SelfSignedCertParams country;
  country.cn = "web";
  country.c = "USA";
  const std::string error = SelfSignedError([&] { core::GenerateSelfSignedCertificate(country); });
  EXPECT_EQ(error.rfind("Failed to add C certificate entry:\r\n[0x", 0), 0u) << error;
  EXPECT_NE(error.find("] string too long."), std::string::npos) << error;

  core::SelfSignedCertParams long_name;
  long_name.cn = std::string(65, 'a');
  EXPECT_EQ(SelfSignedError([&] { core::GenerateSelfSignedCertificate(long_name); })
                .rfind("Failed to add CN certificate entry:\r\n", 0),
            0u);
  // The queue is left empty, so the next failure reports its own error.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SelfSignedCertTest, OpensslErrorText) {
  ERR_clear_error();
  EXPECT_EQ(SelfSignedError([] { core::ThrowOpenSslError("Nothing queued:"); }),
            "Nothing queued:\r\n[0x000000] .");
  ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
  ERR_raise(ERR_LIB_PEM, PEM_R_BAD_END_LINE);
  EXPECT_EQ(SelfSignedError([] { core::ThrowOpenSslError("Failed to read:"); }),
            "Failed to read:\r\n[0x480006c] no start line.");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(SelfSignedCertTest, KeyPasswordAnd4096Bits) {
  core::SelfSignedCertParams params;
  params.cn = "secure";
  params.key_bits = 4096;
  params.key_password = "Right pass \xC3\xA4";
  const core::GeneratedCertificate made = core::GenerateSelfSignedCertificate(params);
  ASSERT_NE(made.key_pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  const fs::path cert = Write("secure", made);
  const fs::path key = brd_test::ProgramDataDir() / "secure.key";
  EXPECT_NE(Text(cert).find("Public-Key: (4096 bit)"), std::string::npos);
  const std::string structure =
      brd_test::RunTool({"openssl", "asn1parse", "-in", key.string()}).out;
  EXPECT_NE(structure.find("aes-256-cbc"), std::string::npos) << structure;
  const auto right = brd_test::RunTool({"openssl", "pkey", "-pubout", "-in", key.string(),
                                        "-passin", "pass:" + params.key_password});
  EXPECT_EQ(right.exit_code, 0);
  EXPECT_EQ(right.out,
            brd_test::RunTool({"openssl", "x509", "-noout", "-pubkey", "-in", cert.string()}).out);
  EXPECT_NE(brd_test::RunTool({"openssl", "pkey", "-noout", "-in", key.string(), "-passin",
                               "pass:Wrong pass"})
                .exit_code,
            0);
}

TEST_F(SelfSignedCertTest, TlsHandshakeWithThePair) {
  core::SelfSignedCertParams params;
  params.cn = "Brindle test server";
  params.san = {{core::kSanDns, "web01.test"}, {core::kSanIp, "127.0.0.1"}};
  params.key_password = "handshake";
  const fs::path cert = Write("tls", core::GenerateSelfSignedCertificate(params));
  const fs::path key = brd_test::ProgramDataDir() / "tls.key";
  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const fs::path out = brd_test::ProgramDataDir() / "s_server.txt";
  brd_test::ConsoleRun server(
      "/usr/bin/env", out, brd_test::ConsoleRun::Input::Pipe,
      {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
       cert.string(), "-key", key.string(), "-pass", "pass:handshake", "-naccept", "1"});
  ASSERT_TRUE(server.Started());
  ASSERT_TRUE(brd_test::WaitUntil(
      [&] { return brd_test::ReadText(out).find("ACCEPT") != std::string::npos; }, 20s))
      << brd_test::ReadText(out);
  const auto client = brd_test::RunTool(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
       cert.string(), "-verify_return_error", "-verify_hostname", "web01.test", "-brief"},
      20s, "Q\n", true);
  EXPECT_EQ(client.exit_code, 0) << client.out;
  EXPECT_NE(client.out.find("Verification: OK"), std::string::npos) << client.out;
}

}  // namespace
