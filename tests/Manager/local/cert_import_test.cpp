// Certificates stored by the console: real openssl-made certificates and keys in every PEM key
// form, checked afterwards with the openssl tool; the refusals as a table; name proposals and
// key-password secret names.

#include "Manager/local/cert_import.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"

namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class CertImportTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    brd_test::DataRootTest::SetUp();
    work_ = brd_test::DataDir() / "work";
    fs::create_directories(work_);
    store_ = brd_test::DataDir() / "certificates";
  }
  brd_test::SelfSignedFiles Make(const std::string& stem, const brd_test::SelfSignedSpec& spec) {
    auto files = brd_test::MakeSelfSigned(work_, stem, spec);
    EXPECT_FALSE(files.cert.empty()) << "openssl failed for " << stem;
    return files;
  }
  fs::path work_, store_;
};

TEST_F(CertImportTest, KeyFormsAreStoredAndReadableByOpenssl) {
  struct Case {
    const char* name;
    bool rsa, traditional;
    std::string password, key_marker;
  };
  const Case cases[] = {
      {"rsa-pkcs8", true, false, "", "-----BEGIN PRIVATE KEY-----"},
      {"rsa-traditional", true, true, "", "-----BEGIN RSA PRIVATE KEY-----"},
      {"rsa-pkcs8-encrypted", true, false, "Key pass 1", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
      {"rsa-traditional-encrypted", true, true, "Key pass 1", "Proc-Type: 4,ENCRYPTED"},
      {"ec-pkcs8", false, false, "", "-----BEGIN PRIVATE KEY-----"},
      {"ec-traditional", false, true, "", "-----BEGIN EC PRIVATE KEY-----"},
      {"ec-pkcs8-encrypted", false, false, "pw", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::SelfSignedSpec spec;
    spec.rsa = c.rsa;
    spec.traditional = c.traditional;
    spec.password = c.password;
    spec.subject = std::string("/CN=") + c.name;
    const auto files = Make(c.name, spec);
    if (files.cert.empty()) continue;
    const std::string cert = ReadText(files.cert), key = ReadText(files.key);
    ASSERT_NE(key.find(c.key_marker), std::string::npos) << key;
    ASSERT_TRUE(core::ImportCertificateWithKey(store_, c.name, cert, key));

    const fs::path stored = store_ / (std::string(c.name) + ".pem");
    EXPECT_EQ(ReadText(stored), cert + key);  // the openssl text ends in a line feed already
    EXPECT_EQ(ModeOf(stored), 0600u);
    EXPECT_EQ(ModeOf(store_), 0700u);
    const auto subject = brd_test::RunTool({"openssl", "x509", "-in", stored.string(), "-noout", "-subject"});
    EXPECT_EQ(subject.exit_code, 0);
    EXPECT_NE(subject.out.find(c.name), std::string::npos) << subject.out;
    std::vector<std::string> pkey = {"openssl", "pkey", "-in", stored.string(), "-noout",
                                     "-passin", "pass:" + c.password};
    EXPECT_EQ(brd_test::RunTool(pkey, std::chrono::seconds(30), "", true).exit_code, 0);
  }
}

TEST_F(CertImportTest, CertificateWithoutLineFeedIsJoinedWithOne) {
  const auto files = Make("nolf", {});
  ASSERT_FALSE(files.cert.empty());
  std::string cert = ReadText(files.cert);
  cert.pop_back();
  ASSERT_TRUE(core::ImportCertificateWithKey(store_, "nolf", cert, ReadText(files.key)));
  EXPECT_EQ(ReadText(store_ / "nolf.pem"), cert + "\n" + ReadText(files.key));
}

TEST_F(CertImportTest, TrustedCertificateGoesToThePrivateCaFolder) {
  const auto& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const std::string ca = ReadText(pki.ca_cert);
  ASSERT_TRUE(core::ImportTrustedCertificate(store_, "TestCA", ca));
  EXPECT_EQ(ReadText(store_ / "ca" / "TestCA.pem"), ca);
  EXPECT_EQ(ModeOf(store_ / "ca"), 0700u);
  EXPECT_EQ(ModeOf(store_ / "ca" / "TestCA.pem"), 0600u);
}

TEST_F(CertImportTest, RefusalsLeaveNoFile) {
  const auto& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const std::string cert = ReadText(pki.server_cert), key = ReadText(pki.server_key);
  const std::string ca = ReadText(pki.ca_cert);
  const std::string big(1048577, 'a');
  const std::string half(600000, 'a');
  ASSERT_TRUE(core::ImportCertificateWithKey(store_, "taken", cert, key));
  ASSERT_TRUE(core::ImportTrustedCertificate(store_, "trusted", ca));

  enum class Op { WithKey, Trusted };
  struct Case {
    const char* name;
    Op op;
    std::string cert_name, cert, key;
    errc::errc_t error;
  };
  const Case cases[] = {
      {"empty name", Op::WithKey, "", cert, key, errc::invalid_argument},
      {"129 characters", Op::WithKey, std::string(129, 'n'), cert, key, errc::invalid_argument},
      {"dot in the name", Op::WithKey, "a.b", cert, key, errc::invalid_argument},
      {"blank in the name", Op::Trusted, "a b", ca, "", errc::invalid_argument},
      {"certificate without begin marker", Op::WithKey, "x", cert.substr(10), key,
       errc::invalid_argument},
      {"key without PRIVATE KEY marker", Op::WithKey, "x", cert,
       "-----BEGIN PUBLIC KEY-----\nAA==\n-----END PUBLIC KEY-----\n", errc::invalid_argument},
      {"certificate as key", Op::WithKey, "x", cert, cert, errc::invalid_argument},
      {"certificate too large", Op::WithKey, "x", big, key, errc::file_too_large},
      {"key too large", Op::WithKey, "x", cert, big, errc::file_too_large},
      {"joined text too large", Op::WithKey, "x",
       "-----BEGIN CERTIFICATE-----" + half + "-----END CERTIFICATE-----",
       "-----BEGIN PRIVATE KEY-----" + half + "-----END PRIVATE KEY-----", errc::file_too_large},
      {"trusted text too large", Op::Trusted, "x", big, "", errc::file_too_large},
      {"trusted text with a key", Op::Trusted, "x", ca + key, "", errc::invalid_argument},
      {"trusted block that is no certificate", Op::Trusted, "x",
       "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "",
       errc::invalid_argument},
      {"duplicate plain", Op::WithKey, "taken", cert, key, errc::file_exists},
      {"name of a trusted one", Op::WithKey, "trusted", cert, key, errc::file_exists},
      {"trusted with a plain name", Op::Trusted, "taken", ca, "", errc::file_exists},
      {"duplicate trusted", Op::Trusted, "trusted", ca, "", errc::file_exists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.op == Op::WithKey
                       ? core::ImportCertificateWithKey(store_, c.cert_name, c.cert, c.key)
                       : core::ImportTrustedCertificate(store_, c.cert_name, c.cert);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), errc::make_error_code(c.error)) << r.error().message();
  }
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(store_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(ReadText(store_ / "taken.pem"), cert + key);
}

TEST_F(CertImportTest, StoreTakesAtMostOneHundred) {
  const auto& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const std::string cert = ReadText(pki.server_cert), key = ReadText(pki.server_key);
  const std::string ca = ReadText(pki.ca_cert);
  fs::create_directories(store_ / "ca");
  for (int i = 0; i < 99; ++i) {
    const fs::path to = (i % 2 ? store_ : store_ / "ca") / ("c" + std::to_string(i) + ".pem");
    std::ofstream(to) << (i % 2 ? cert + key : ca);
  }
  ASSERT_TRUE(core::ImportCertificateWithKey(store_, "hundredth", cert, key));  // 99 -> 100
  const auto plain = core::ImportCertificateWithKey(store_, "more", cert, key);
  const auto trusted = core::ImportTrustedCertificate(store_, "more", ca);
  ASSERT_FALSE(plain);
  ASSERT_FALSE(trusted);
  EXPECT_EQ(plain.error(), errc::make_error_code(errc::no_space_on_device));
  EXPECT_EQ(trusted.error(), errc::make_error_code(errc::no_space_on_device));
  EXPECT_FALSE(fs::exists(store_ / "more.pem"));
}

TEST_F(CertImportTest, NameProposals) {
  struct Case {
    const char* name;
    std::string subject, alt_names;
    std::optional<std::string> proposal;
  };
  const Case cases[] = {
      {"common name first", "/CN=web.example/O=Org", "DNS:other.example", "web.example"},
      {"IPv4 before DNS without a common name", "/O=Org", "IP:10.1.2.3,DNS:host.example",
       "10.1.2.3"},
      {"IPv6 groups", "/O=Org", "IP:2001:db8::1", "2001:db8:0:0:0:0:0:1"},
      {"e-mail", "/O=Org", "email:ops@example.org,DNS:x", "ops@example.org"},
      {"no usable name", "/O=Org", "", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::SelfSignedSpec spec;
    spec.subject = c.subject;
    spec.alt_names = c.alt_names;
    const auto files = Make("name" + std::to_string(n++), spec);
    if (files.cert.empty()) continue;
    EXPECT_EQ(core::GetCertificateNameFromPem(ReadText(files.cert)), c.proposal);
  }
  EXPECT_EQ(core::GetCertificateNameFromPem(""), std::nullopt);
  EXPECT_EQ(core::GetCertificateNameFromPem("-----BEGIN CERTIFICATE-----\nAAAA\n"), std::nullopt);
}

TEST(SanitizeCertificateName, Table) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"dot and blank", "my.server name", "my_server_name"},
      {"valid stays", "Ab-9_z", "Ab-9_z"},
      {"each UTF-8 byte", "gr\xc3\xbc\xc3\x9f", "gr____"},
      {"cut to 128", std::string(130, 'a'), std::string(128, 'a')},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::SanitizeCertificateName(c.in), c.out);
  }
}

TEST(PasswordSecretNames, Table) {
  EXPECT_EQ(core::CertificatePasswordSecretName("web"), "PWD_web");
  EXPECT_EQ(core::CertificatePasswordSecretDescription("web"), "For TLS certificate web");
  using Names = std::vector<std::string>;
  EXPECT_EQ(core::MakeUniquePasswordSecretName("web", {}), "PWD_web");
  EXPECT_EQ(core::MakeUniquePasswordSecretName("web", Names{"PWD_web", "PWD_web_1"}), "PWD_web_2");
  EXPECT_EQ(core::MakeUniquePasswordSecretName("web", Names{"PWD_web", "PWD_web_2"}), "PWD_web_1");
  EXPECT_EQ(core::MakeUniquePasswordSecretName("web", Names{"pwd_web"}), "PWD_web");

  struct Case {
    const char* name;
    Names existing;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"smallest number", {"PWD_web_7", "PWD_web_3", "PWD_web_x"}, "PWD_web_3"},
      {"base wins at once", {"PWD_web_1", "PWD_web"}, "PWD_web"},
      {"by value, not text", {"PWD_web_10", "PWD_web_9"}, "PWD_web_9"},
      {"other certificate", {"PWD_webx_1", "PWD_web_", "PWD_web_1a"}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::FindPasswordSecretName("web", c.existing), c.found);
  }
}

}  // namespace
