#pragma once
// The previous version's (6) data folder as an administrator copies it into the test's data
// folder ($BRINDLE_PROGRAMDATA/Brindlex), built from that version's formats: a configuration
// with Windows paths and numbers as text, the machine identifier, a password file, item files
// (some of them damaged), an old storage index and one hour file; on request a TLS listener
// with its certificate, key and CA files (one of them found through path-map.json). For the
// migration's tests and the console's wizard tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "Manager/MigrateFromBrd6/brd6_locations.h"
#include "tests/support/brd6_secret_files.h"
#include "tests/support/files.h"
#include "tests/support/message_file_fixture.h"
#include "tests/support/storage_index.h"
#include "tests/support/test_pki.h"

namespace brd_test {

inline constexpr std::string_view kBrd6MachineId = "6f1c3f0e-2d7a-4b8e-9a51-3c0d2e4f5a61";
inline constexpr std::string_view kBrd6SmtpSecretId = "0b9e2c1a-4d3f-4e5a-8b7c-1d2e3f4a5b6c";
inline constexpr std::string_view kBrd6LostSecretId = "11111111-2222-3333-4444-555555555555";

// The storage folder the previous configuration names.
inline std::filesystem::path Brd6Storage() { return brd6::Brd6DataFolder() / "SyslogStorage"; }

// The previous version's configuration: Windows paths and numbers as text.
inline boost::json::value Brd6PreviousConfig(std::uint16_t udp_port) {
  namespace json = boost::json;
  return json::object{
      {"storage",
       {{"folder", "C:\\ProgramData\\Brindlex\\SyslogStorage"},
        {"keep_days", "45"},
        {"keep_gbs", "1000000"},
        {"time_of_day", "120"}}},
      {"smtp_profiles",
       json::array{json::object{{"name", "mail"},
                                {"server", "smtp.example.com"},
                                {"port", "587"},
                                {"login", "alerts"},
                                {"password", kBrd6SmtpSecretId}},
                   json::object{{"name", "lost"}, {"password", kBrd6LostSecretId}}}},
      {"network",
       {{"interfaces",
         json::array{json::object{
             {"type", "udp"}, {"addr", "127.0.0.1"}, {"port", std::to_string(udp_port)}}}}}},
      {"forwarders",
       {{"files", json::array{json::object{{"name", "to-files"}, {"active", "true"}}}}}}};
}

// The previous tree of the data folder the administrator copied, with the storage folder it
// names: an old index with one originator, and one hour file.
inline void WriteBrd6PreviousTree(const boost::json::value& config) {
  namespace fs = std::filesystem;
  const fs::path root = brd6::Brd6DataFolder();
  WriteText(root / "config" / "config.json", boost::json::serialize(config));
  WriteText(root / "MachineGuid", std::string(kBrd6MachineId) + "\r\n");
  fs::create_directories(root / "secrets");
  WriteBrd6SecretFile(root / "secrets", std::string(kBrd6SmtpSecretId), kBrd6MachineId,
                      "smtp-pw");
  const fs::path kb = root / "knowledge_base";
  WriteText(kb / "firewall.kb", "Firewall rules\r\n#deny\r\nblocked\r\n#allow\r\nok\r\n");
  WriteText(kb / "plain.kb", "no keyword section here\r\n");
  WriteText(kb / "UPPER.KB", "#taken only with a lower-case extension\r\n");
  const fs::path fl = root / "filter_lists";
  WriteText(fl / "blocked.fl", "10.0.0.1\r\n10.0.0.2\r\n\r\n  10.0.0.3\r\n");
  WriteText(fl / "empty.fl", "");
  const fs::path layouts = root / "options" / "view_layouts";
  WriteText(layouts / "a.json", R"({"name":"Firewall","description":"fw"})");
  WriteText(layouts / "b.json", R"({"name":"Firewall","description":"second"})");
  WriteText(layouts / "c.json", R"({"description":"no name"})");
  WriteText(layouts / "d.json", "not json");
  WriteText(layouts / "e.txt", R"({"name":"not a layout file"})");
  const fs::path templates = root / "options" / "report_templates";
  WriteText(templates / "daily.txt", R"({"name":"Daily","description":"d"})");
  WriteText(templates / "list.json", "[1,2]");
  WriteText(templates / "weekly.json", R"({"description":"w"})");
  MakeLegacyIndex(Brd6Storage(),
                  "INSERT INTO Settings VALUES('timezone','UTC');"
                  "INSERT INTO Originators VALUES(1,'10.1.1.1','edge',0,'',1);");
  const std::int32_t hour = 490000;
  WriteMessageFile(HourFilePath(Brd6Storage(), hour),
                   {{.tm = std::int64_t{hour} * 3600 * 1000000, .msg = "old message"}});
}

// Changes the previous configuration in the copied tree.
inline void EditBrd6Config(const std::function<void(boost::json::object&)>& edit) {
  const std::filesystem::path file = brd6::Brd6ConfigFile();
  boost::json::value config = boost::json::parse(ReadText(file));
  edit(config.as_object());
  WriteText(file, boost::json::serialize(config));
}

// The old computer's folder of CA files, "D:\\Trust" in path-map.json, and where it lies here.
inline std::filesystem::path Brd6MappedTrustFolder() {
  return brd6::Brd6DataFolder().parent_path() / "brd6-trust";
}

// Adds to the previous tree a TLS listener on `port` whose certificate and key lie in the copy
// ("certs") and whose clients are checked against a CA file of another folder of the old
// computer, which path-map.json maps to Brd6MappedTrustFolder.
inline void AddBrd6TlsListener(std::uint16_t port) {
  namespace fs = std::filesystem;
  namespace json = boost::json;
  const TestPki& pki = GetTestPki();
  ASSERT_TRUE(pki.Ok());
  const fs::path root = brd6::Brd6DataFolder();
  WriteText(root / "certs" / "listener.crt", ReadText(pki.server_cert));
  WriteText(root / "certs" / "listener.key", ReadText(pki.server_key));
  WriteText(Brd6MappedTrustFolder() / "clients-ca.crt", ReadText(pki.ca_cert));
  WriteText(root / "path-map.json",
            json::serialize(json::object{{"D:\\Trust", Brd6MappedTrustFolder().string()}}));
  EditBrd6Config([port](json::object& config) {
    config["network"].as_object()["interfaces"].as_array().push_back(json::object{
        {"type", "tls"},
        {"addr", "127.0.0.1"},
        {"port", std::to_string(port)},
        {"tls",
         {{"cert_file", "C:\\ProgramData\\Brindlex\\certs\\listener.crt"},
          {"key_file", "C:\\ProgramData\\Brindlex\\certs\\listener.key"},
          {"client_validation", "1"},
          {"ca_file", "D:\\Trust\\clients-ca.crt"}}}});
  });
}

}  // namespace brd_test
