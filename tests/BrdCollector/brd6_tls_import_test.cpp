// The previous version's TLS listener, merged and with its certificate files and CA file
// imported into the certificate store, runs in the real Brd7Collector: a client with a
// certificate of the imported CA is heard, a self-signed client is not.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "Manager/MigrateFromBrd6/brd6_certificates.h"
#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "core/configuration_v6/config_merge.h"
#include "core/service_control.h"
#include "tests/support/data_root.h"
#include "tests/support/processes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_pki.h"
#include "tests/support/two_programs.h"
#include "tests/support/udp_peer.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using brd_test::RunTool;
using brd_test::TwoPrograms;

class Brd6TlsImportCollectorTest : public brd_test::TwoProgramsTest {
 protected:
  // One message over TLS with the client pair; the collector hears it only when it accepts the
  // client's certificate.
  static void Send(std::uint16_t port, const fs::path& cert, const fs::path& key,
                   const std::string& text) {
    RunTool({"openssl", "s_client", "-quiet", "-no_ign_eof", "-connect",
             "127.0.0.1:" + std::to_string(port), "-cert", cert.string(), "-key", key.string()},
            20s, "<13>" + text + "\n");
  }
};

TEST_F(Brd6TlsImportCollectorTest, ImportedCaDecidesWhichClientsAreHeard) {
  const brd_test::TestPki& pki = brd_test::GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const fs::path old_certs = brd6::Brd6DataFolder() / "ssl";
  fs::create_directories(old_certs);
  fs::copy_file(pki.server_cert, old_certs / "collector.crt");
  fs::copy_file(pki.server_key, old_certs / "collector.key");
  fs::copy_file(pki.ca_cert, old_certs / "clients-ca.pem");

  const std::uint16_t port = brd_test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const json::value previous = json::parse(
      R"({"network":{"interfaces":[{"type":"tls","addr":"127.0.0.1","port":")" +
      std::to_string(port) +
      R"(","tls":{"cert_file":"C:\\ProgramData\\Brindlex\\ssl\\collector.crt",
                  "key_file":"C:\\ProgramData\\Brindlex\\ssl\\collector.key",
                  "client_auth":"2","client_validation":"1",
                  "ca_file":"C:\\ProgramData\\Brindlex\\ssl\\clients-ca.pem"}}]}})");
  json::value config = json::parse(TwoPrograms::CollectorConfig("[]"));
  core::v6::MergeCollectorConfig(config, previous);
  std::vector<std::string> lines;
  const brd6::LogSink log = [&](std::string_view line) { lines.emplace_back(line); };
  brd6::Brd6CertImportState state;
  brd6::ImportCollectorTlsCertificates(config, previous, false, log, state);
  brd6::ImportCollectorTlsClientTrust(config, previous, false, log, state);
  ASSERT_EQ(state.imported, 2) << json::serialize(config);
  const json::value& tls = config.at_pointer("/network/0/tls");
  EXPECT_EQ(tls.at("certificate"), "collector");
  ASSERT_TRUE(tls.at("ca_certificate").is_string());
  EXPECT_EQ(tls.at("allow_self_signed"), false);

  programs_.StartServer();
  programs_.StartCollector(json::serialize(config));
  programs_.WaitListener("TLS/127.0.0.1/" + std::to_string(port));
  if (HasFatalFailure()) return;

  Send(port, pki.client_cert, pki.client_key, "marker-ca-client-1");
  ASSERT_TRUE(TwoPrograms::WaitText("marker-ca-client-1").has_value())
      << programs_.collector->Output();
  // The self-signed client goes first, then a trusted one: once the second is stored, the
  // first had its chance.
  Send(port, pki.self_cert, pki.self_key, "marker-self-signed");
  Send(port, pki.client_cert, pki.client_key, "marker-ca-client-2");
  ASSERT_TRUE(TwoPrograms::WaitText("marker-ca-client-2").has_value())
      << programs_.collector->Output();
  for (const auto& m : TwoPrograms::ReadAll())
    EXPECT_EQ(m.text.find("marker-self-signed"), std::string::npos) << m.text;

  EXPECT_EQ(programs_.collector->Stop(), 0) << programs_.collector->Output();
  EXPECT_EQ(programs_.server->Stop(), 0);
}

}  // namespace
