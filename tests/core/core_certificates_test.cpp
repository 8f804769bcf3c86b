#include "core/core_certificates.h"

#include <fstream>
#include <iterator>

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/core_certificates_json.h"
#include "platform/win32_errors.h"
#include "tests/support/data_root.h"
#include "tests/support/json_text.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using core::CertificateInfo;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& path, std::string_view data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Certificates and keys made once by the openssl tool for all tests of this file.
struct Material {
  std::string server_cert, server_key;  // CN=host1, O=Example Org; SANs; PKCS#8 encrypted key
  std::string plain_cert, plain_key;    // O=Org Only, C=US; plain key
  std::string unit_cert, unit_key;      // OU=Unit, C=US: no common name, no organisation
  std::string root_cert;                // CN=Test Root CA, a CA
  std::string leaf_cert, leaf_key;      // CN=leaf signed by the root; traditional encrypted key
  fs::path dir;
};

Material* material = nullptr;

void Openssl(std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  const brd_test::ToolResult r = brd_test::RunTool(args);
  ASSERT_EQ(r.exit_code, 0) << args[1] << " " << args[2];
}

// "subject=..." or "issuer=..." as the openssl tool prints the name in RFC 2253 form.
std::string ToolName(const std::string& cert_pem, const std::string& which) {
  const fs::path file = material->dir / "probe.pem";
  WriteAll(file, cert_pem);
  const brd_test::ToolResult r = brd_test::RunTool(
      {"openssl", "x509", "-in", file.string(), "-noout", "-" + which, "-nameopt", "RFC2253"});
  EXPECT_EQ(r.exit_code, 0);
  std::string line = r.out.substr(0, r.out.find('\n'));
  const std::string prefix = which + "=";
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  return line.substr(prefix.size());
}

// A certificate block that claims to be encrypted, as a crafted upload might.
std::string ClaimsEncryption(std::string pem) {
  const std::string begin = "-----BEGIN CERTIFICATE-----\n";
  pem.insert(begin.size(),
             "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,00112233445566778899AABBCCDDEEFF\n\n");
  return pem;
}

class CertificatesTest : public brd_test::DataRootTest {
 protected:
  static void SetUpTestSuite() {
    material = new Material;
    Material& m = *material;
    std::string dir = (fs::temp_directory_path() / "brd-certs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    m.dir = dir;
    auto path = [&](const char* name) { return (m.dir / name).string(); };
    WriteAll(m.dir / "min.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
    const std::vector<std::string> self_signed = {
        "req", "-x509", "-config", path("min.cnf"), "-newkey", "ec", "-pkeyopt",
        "ec_paramgen_curve:prime256v1", "-days", "2"};
    auto make = [&](std::vector<std::string> extra) {
      std::vector<std::string> args = self_signed;
      args.insert(args.end(), extra.begin(), extra.end());
      Openssl(args);
    };
    make({"-subj", "/CN=host1/O=Example Org", "-addext",
          "subjectAltName=DNS:host1,IP:10.0.0.1,IP:::1", "-addext", "basicConstraints=CA:FALSE",
          "-keyout", path("server.key"), "-out", path("server.crt"), "-passout", "pass:pw"});
    make({"-subj", "/O=Org Only/C=US", "-addext", "basicConstraints=CA:FALSE", "-noenc",
          "-keyout", path("plain.key"), "-out", path("plain.crt")});
    make({"-subj", "/C=US/OU=Unit", "-addext", "basicConstraints=CA:FALSE", "-noenc", "-keyout",
          path("unit.key"), "-out", path("unit.crt")});
    make({"-subj", "/CN=Test Root CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
          "keyUsage=keyCertSign,cRLSign", "-noenc", "-keyout", path("root.key"), "-out",
          path("root.crt")});
    Openssl({"req", "-new", "-config", path("min.cnf"), "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-noenc", "-subj", "/CN=leaf", "-keyout",
             path("leaf.key"), "-out", path("leaf.csr")});
    Openssl({"x509", "-req", "-in", path("leaf.csr"), "-CA", path("root.crt"), "-CAkey",
             path("root.key"), "-days", "2", "-out", path("leaf.crt")});
    Openssl({"ec", "-in", path("leaf.key"), "-aes256", "-passout", "pass:pw", "-out",
             path("leaf.enc.key")});

    m.server_cert = ReadAll(m.dir / "server.crt");
    m.server_key = ReadAll(m.dir / "server.key");
    m.plain_cert = ReadAll(m.dir / "plain.crt");
    m.plain_key = ReadAll(m.dir / "plain.key");
    m.unit_cert = ReadAll(m.dir / "unit.crt");
    m.unit_key = ReadAll(m.dir / "unit.key");
    m.root_cert = ReadAll(m.dir / "root.crt");
    m.leaf_cert = ReadAll(m.dir / "leaf.crt");
    m.leaf_key = ReadAll(m.dir / "leaf.enc.key");
    ASSERT_NE(m.server_key.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
    ASSERT_NE(m.leaf_key.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(material->dir, ec);
    delete material;
    material = nullptr;
  }

  void SetUp() override {
    DataRootTest::SetUp();
    ASSERT_NE(material, nullptr);
    dir_ = brd_test::DataDir() / "certificates";
    fs::create_directories(dir_);
  }
  const Material& m() const { return *material; }
  fs::path dir_;
};

TEST_F(CertificatesTest, ListsDescribesAndFilters) {
  WriteAll(dir_ / "server.pem", m().server_cert + m().server_key);
  WriteAll(dir_ / "Web.PEM", m().plain_key + m().plain_cert);  // key first is fine
  WriteAll(dir_ / "leaf.pem", m().leaf_cert + m().root_cert + m().leaf_key);
  WriteAll(dir_ / "unit.pem", m().unit_cert + m().unit_key);
  WriteAll(dir_ / "ca" / "root.pem", m().root_cert);
  // Not listed: a certificate without key, a bad name, a folder, a CA file with a key, a CA
  // file whose certificate is no CA, a file of another extension.
  WriteAll(dir_ / "nokey.pem", m().server_cert);
  WriteAll(dir_ / "bad.name.pem", m().server_cert + m().server_key);
  fs::create_directories(dir_ / "folder.pem");
  WriteAll(dir_ / "ca" / "withkey.pem", m().root_cert + m().plain_key);
  WriteAll(dir_ / "ca" / "notca.pem", m().plain_cert);
  WriteAll(dir_ / "server.crt", m().server_cert + m().server_key);

  auto list = core::EnumCertificates(dir_);
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> names;
  for (const CertificateInfo& info : *list) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Web", "leaf", "root", "server", "unit"}));

  struct Expected {
    bool encrypted, self_signed, ca;
    std::string issuer, subject;
  };
  const Expected expected[] = {
      {false, true, false, "Org Only", ToolName(m().plain_cert, "subject")},
      {true, false, false, "Test Root CA", "CN=leaf"},
      {false, true, true, "Test Root CA", "CN=Test Root CA"},
      {true, true, false, "host1",
       ToolName(m().server_cert, "subject") + "; SAN: DNS:host1, IP:10.0.0.1, IP:0:0:0:0:0:0:0:1"},
      {false, true, false, ToolName(m().unit_cert, "issuer"), "OU=Unit,C=US"},
  };
  for (std::size_t i = 0; i < list->size(); ++i) {
    const CertificateInfo& info = (*list)[i];
    SCOPED_TRACE(info.name);
    EXPECT_EQ(info.encrypted, expected[i].encrypted);
    EXPECT_EQ(info.self_signed, expected[i].self_signed);
    EXPECT_EQ(info.ca, expected[i].ca);
    EXPECT_EQ(info.issuer, expected[i].issuer);
    EXPECT_EQ(info.subject, expected[i].subject);
  }
  EXPECT_EQ(ToolName(m().server_cert, "subject"), "O=Example Org,CN=host1");
  EXPECT_EQ(ToolName(m().leaf_cert, "issuer"), "CN=Test Root CA");
}

TEST_F(CertificatesTest, MissingFoldersListEmpty) {
  auto none = core::EnumCertificates(dir_ / "missing");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  WriteAll(dir_ / "file", "not a folder");
  auto file = core::EnumCertificates(dir_ / "file");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->empty());
  std::vector<CertificateInfo> out;
  EXPECT_FALSE(core::ScanCertificateFolder(dir_ / "ca", true, out));
  EXPECT_TRUE(out.empty());
}

TEST_F(CertificatesTest, DescribeWithoutCertificateKeepsDefaults) {
  CertificateInfo info;
  info.name = "n";
  core::DescribeCertificate(info, "-----BEGIN CERTIFICATE-----\nnot base64\n"
                                  "-----END CERTIFICATE-----\n");
  core::DescribeCertificate(info, "");
  core::DescribeCertificate(info, ClaimsEncryption(material->root_cert));
  EXPECT_EQ(info.name, "n");
  EXPECT_FALSE(info.self_signed);
  EXPECT_TRUE(info.issuer.empty());
  EXPECT_TRUE(info.subject.empty());
}

TEST_F(CertificatesTest, SubjectAltNames) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(m().server_cert.data(), static_cast<int>(m().server_cert.size())),
      &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  ASSERT_TRUE(cert);
  EXPECT_EQ(core::FormatSubjectAltNames(cert.get()),
            "DNS:host1, IP:10.0.0.1, IP:0:0:0:0:0:0:0:1");

  std::unique_ptr<BIO, decltype(&BIO_free)> bio2(
      BIO_new_mem_buf(m().plain_cert.data(), static_cast<int>(m().plain_cert.size())),
      &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> plain(
      PEM_read_bio_X509(bio2.get(), nullptr, nullptr, nullptr), &X509_free);
  ASSERT_TRUE(plain);
  EXPECT_EQ(core::FormatSubjectAltNames(plain.get()), "");
}

TEST(CertificateText, FormatIpAddressName) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string text;
  };
  const Case cases[] = {
      {"v4", {10, 0, 0, 1}, "IP:10.0.0.1"},
      {"v4 high", {255, 254, 0, 100}, "IP:255.254.0.100"},
      {"v6 loopback", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "IP:0:0:0:0:0:0:0:1"},
      {"v6", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0xab, 0xcd, 0x00, 0x0a},
       "IP:2001:db8:0:0:0:ff00:abcd:a"},
      {"empty", {}, ""},
      {"five bytes", {1, 2, 3, 4, 5}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::FormatIpAddressName(c.bytes), c.text);
  }
}

TEST(CertificateText, ExtractCertificatePem) {
  const std::string a = "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----";
  const std::string b = "-----BEGIN TRUSTED CERTIFICATE-----\nBBB\n-----END TRUSTED CERTIFICATE-----";
  const std::string x = "-----BEGIN X509 CERTIFICATE-----\nXXX\n-----END X509 CERTIFICATE-----";
  const std::string key = "-----BEGIN PRIVATE KEY-----\nKKK\n-----END PRIVATE KEY-----\n";
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"one, line feed added", a, a + "\n"},
      {"key dropped", key + a + "\n" + key, a + "\n"},
      {"blocks joined on own lines", a + b + "\n" + x, a + "\n" + b + "\n" + x + "\n"},
      {"only a key", key, ""},
      {"end line missing", "-----BEGIN CERTIFICATE-----\nAAA\n" + key, ""},
      {"unclosed label", "-----BEGIN CERTIFICATE\n" + a, ""},
      {"wrong end label", "-----BEGIN CERTIFICATE-----\nA\n-----END X509 CERTIFICATE-----", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::ExtractCertificatePem(c.in), c.out);
  }
}

TEST_F(CertificatesTest, IsCertificatePem) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"one CA", m().root_cert, true},
      {"CA twice", m().root_cert + m().root_cert, true},
      {"not a CA", m().plain_cert, false},
      {"CA and a non-CA", m().root_cert + m().plain_cert, false},
      {"CA with a key", m().root_cert + m().plain_key, false},
      {"markers only", "-----BEGIN CERTIFICATE-----\nxx\n-----END CERTIFICATE-----\n", false},
      {"claims encryption", ClaimsEncryption(m().root_cert), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::IsCertificatePem(c.text), c.ok);
  }
}

TEST_F(CertificatesTest, LoadReturnsOnlyCertificates) {
  WriteAll(dir_ / "server.pem", m().server_key + m().server_cert);
  WriteAll(dir_ / "ca" / "root.pem", m().root_cert);
  WriteAll(dir_ / "Web.PEM", m().plain_cert + m().plain_key);
  WriteAll(dir_ / "keyonly.pem", m().plain_key);

  auto server = core::LoadCertificate(dir_, "server");
  ASSERT_TRUE(server);
  EXPECT_EQ(*server, m().server_cert);
  EXPECT_EQ(server->find("PRIVATE KEY"), std::string::npos);
  auto root = core::LoadCertificate(dir_, "root");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, m().root_cert);
  auto web = core::LoadCertificate(dir_, "Web");
  ASSERT_TRUE(web);
  EXPECT_EQ(*web, m().plain_cert);

  struct Case {
    const char* name;
    boost::system::error_code error;
  };
  const Case cases[] = {{"unknown", make_error_code(errc::no_such_file_or_directory)},
                        {"keyonly", make_error_code(errc::invalid_argument)},
                        {"bad.name", make_error_code(errc::invalid_argument)},
                        {"", make_error_code(errc::invalid_argument)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = core::LoadCertificate(dir_, c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  auto missing = core::ReadCertificatePem(dir_ / "nothing.pem");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), make_error_code(errc::no_such_file_or_directory));
}

TEST_F(CertificatesTest, DeleteRemovesBothFiles) {
  WriteAll(dir_ / "both.pem", m().server_cert + m().server_key);
  WriteAll(dir_ / "ca" / "both.pem", m().root_cert);
  WriteAll(dir_ / "Web.PEM", m().plain_cert + m().plain_key);
  EXPECT_TRUE(core::FindCertificateFile(dir_, "both"));
  EXPECT_TRUE(core::FindCertificateFile(dir_, "Web"));
  EXPECT_FALSE(core::FindCertificateFile(dir_, "nothing"));
  EXPECT_FALSE(core::FindCertificateFile(dir_, "../certificates/both"));

  ASSERT_TRUE(core::DeleteCertificate(dir_, "both"));
  EXPECT_FALSE(fs::exists(dir_ / "both.pem"));
  EXPECT_FALSE(fs::exists(dir_ / "ca" / "both.pem"));
  EXPECT_FALSE(core::FindCertificateFile(dir_, "both"));

  // A listed entry deletes under its listed name, whatever the case of its extension.
  ASSERT_TRUE(core::DeleteCertificate(dir_, "Web"));
  EXPECT_FALSE(fs::exists(dir_ / "Web.PEM"));
  auto list = core::EnumCertificates(dir_);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());

  EXPECT_TRUE(core::DeleteCertificate(dir_, "never-there"));
  auto bad = core::DeleteCertificate(dir_, "a b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), errc::invalid_argument);
}

TEST(CertificateNames, Validity) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {{"web-1", true},          {"My_Cert", true},
                        {std::string(128, 'a'), true}, {std::string(129, 'a'), false},
                        {"", false},              {"a.b", false},
                        {"a b", false},           {"..", false},
                        {"a/b", false},           {"caf\xc3\xa9", false}};
  const fs::path dir = "/certs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::IsValidCertificateName(c.name), c.ok);
    auto main = core::GetCertFilePath(dir, c.name);
    auto ca = core::GetCaCertFilePath(dir, c.name);
    ASSERT_EQ(main.has_value(), c.ok);
    ASSERT_EQ(ca.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*main, dir / (c.name + ".pem"));
      EXPECT_EQ(*ca, dir / "ca" / (c.name + ".pem"));
    } else {
      EXPECT_EQ(main.error(), errc::invalid_argument);
    }
  }
}

TEST(CertificateErrors, IsNotFoundError) {
  using boost::system::error_code;
  EXPECT_TRUE(core::IsNotFoundError(make_error_code(errc::no_such_file_or_directory)));
  EXPECT_TRUE(core::IsNotFoundError(error_code(ENOENT, boost::system::system_category())));
  EXPECT_TRUE(core::IsNotFoundError(platform::Win32Err::FileNotFound));
  EXPECT_TRUE(core::IsNotFoundError(error_code(3, platform::Win32ErrCat())));
  EXPECT_FALSE(core::IsNotFoundError(error_code(EACCES, boost::system::system_category())));
  EXPECT_FALSE(core::IsNotFoundError(platform::Win32Err::SharingViolation));
  EXPECT_FALSE(core::IsNotFoundError({}));
}

TEST(CertificateInfoJson, WriterExactText) {
  CertificateInfo c;
  c.name = "web-1";
  c.encrypted = true;
  c.ca = true;
  c.issuer = "Test Root CA";
  c.subject = "CN=host1,O=Example \"Org\"; SAN: DNS:host1, IP:127.0.0.1";
  std::string text = boost::json::serialize(boost::json::value_from(std::vector<CertificateInfo>{c, {}}));
  EXPECT_EQ(text, R"([{"name":"web-1","encrypted":true,"self_signed":false,"ca":true,)"
                  R"("issuer":"Test Root CA","subject":"CN=host1,O=Example \"Org\"; SAN: )"
                  R"(DNS:host1, IP:127.0.0.1"},{"name":"","encrypted":false,"self_signed":false,)"
                  R"("ca":false,"issuer":"","subject":""}])");
  EXPECT_TRUE(brd_test::AcceptedByJsonTool(text));
}

}  // namespace
