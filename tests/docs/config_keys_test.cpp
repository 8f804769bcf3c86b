// The configuration reference (docs/configuration.md) against the programs' configuration
// readers, both ways.
//
// The keys a reader takes come from its writer: every record of a configuration file has a
// writer beside its reader (value_from) that writes every key the reader looks up, defaults
// included, which is how the console saves the files. Writing the default records and walking
// the JSON gives the key paths ("/ui/tls_config/version"; "*" for the elements of a list).
// Each written key is then changed in the written document and read back: a key the reader no
// longer takes leaves the record as it was and fails here, so a writer cannot keep a key alive
// that its reader dropped. The few keys read without a record or a writer (the root's "version"
// and "timezone", the "/logging" limits, the program exporter's "exp") are listed below with
// their readers, and so are the version marks that are written but never read. manager.json
// has no record: its keys are the literals its readers in Manager/ look up, found in the
// sources.
//
// The reference names each key in the first column of its file's table, as `/path`, under the
// heading "## FILE". A key without a row, or a row without a key, fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "collector/buffer_config_json.h"
#include "collector/collector_config.h"
#include "collector/core_collector_config_json.h"
#include "core/config_file.h"
#include "core/key_ranges.h"
#include "core/log_cleanup.h"
#include "email/smtp_profile_json.h"
#include "features/feature_cfg_json.h"
#include "features/feature_email_cfg_json.h"
#include "features/feature_files_exporter_cfg_json.h"
#include "features/feature_forwarder_cfg_json.h"
#include "features/feature_http_cfg_json.h"
#include "features/feature_odbc_cfg_json.h"
#include "features/feature_proc_exporter_cfg_json.h"
#include "features/feature_syslog_cfg_json.h"
#include "features/http_endpoint_json.h"
#include "report/engine_cfg_json.h"
#include "server/server_cfg_json.h"
#include "storage/supervisor_config_json.h"
#include "syslog/preprocessor/preprocessor_config_json.h"
#include "syslog/receiver/receiver_config_json.h"
#include "web_ui/server_config.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

const fs::path kSourceDir = BRD_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- the reference ----

// File name -> key paths named in the first column of its tables.
std::map<std::string, std::set<std::string>> DocumentedKeys() {
  std::map<std::string, std::set<std::string>> keys;
  std::istringstream doc(ReadText(kSourceDir / "docs" / "configuration.md"));
  static const std::regex kHeading(R"(^## (\S+\.json)\s*$)");
  static const std::regex kRow(R"(^\| `(/[^`]*)` \|)");
  std::string file;
  std::string line;
  while (std::getline(doc, line)) {
    std::smatch m;
    if (line.starts_with("## ")) {
      file = std::regex_match(line, m, kHeading) ? m[1].str() : std::string();
    } else if (!file.empty() && std::regex_search(line, m, kRow)) {
      keys[file].insert(m[1].str());
    }
  }
  return keys;
}

// ---- the readers ----

struct Leaf {
  std::string pattern;  // "/network/*/port"
  std::string pointer;  // "/2/port", relative to the section's document
};

void Walk(const json::value& v, const std::string& pattern, const std::string& pointer,
          std::vector<Leaf>& out) {
  if (const json::object* o = v.if_object(); o != nullptr && !o->empty()) {
    for (const auto& kv : *o) {
      const std::string key(kv.key());
      Walk(kv.value(), pattern + "/" + key, pointer + "/" + key, out);
    }
    return;
  }
  if (const json::array* a = v.if_array(); a != nullptr && !a->empty() &&
                                            std::all_of(a->begin(), a->end(), [](const auto& e) {
                                              return e.is_object();
                                            })) {
    for (std::size_t i = 0; i < a->size(); ++i)
      Walk((*a)[i], pattern + "/*", pointer + "/" + std::to_string(i), out);
    return;
  }
  out.push_back({pattern, pointer});
}

// Other values of the same JSON type, at least one of which a reader takes as a change.
std::vector<json::value> OtherValues(const json::value& v) {
  if (v.is_bool()) return {!v.get_bool()};
  if (v.is_int64()) return {v.get_int64() + 1, v.get_int64() - 1};
  if (v.is_uint64()) return {v.get_uint64() + 1, v.get_uint64() - 1};
  if (v.is_string()) return {"x", "192.0.2.1", "/tmp/x", "TCP"};
  if (v.is_array()) return {json::array{"x"}, json::array{}};
  return {};
}

// One record of a file: where it sits, its written defaults and whether two documents read
// differently.
struct Section {
  std::string file;
  std::string prefix;  // the record's key path in the file; "*" for list elements
  json::value written;
  std::function<bool(const json::value&, const json::value&)> read_differently;
};

// The written record goes through its text, as in a file: a reader sees what the parser makes of
// the numbers (an unsigned member is written as an unsigned JSON value but read back as int64).
template <class Read>
Section MakeSection(std::string file, std::string prefix, const json::value& written, Read read) {
  return {std::move(file), std::move(prefix), json::parse(json::serialize(written)),
          [read](const json::value& a, const json::value& b) { return !(read(a) == read(b)); }};
}

template <class T>
auto ValueTo() {
  return [](const json::value& v) { return json::value_to<T>(v); };
}

template <class T>
auto TryValueTo() {
  return [](const json::value& v) {
    auto r = json::try_value_to<T>(v);
    return r ? std::optional<T>(*r) : std::optional<T>();
  };
}

// The "/logging" section of both services: read by ReadLoggingLimits, which has no record.
Section LoggingSection(std::string file, std::uint32_t default_files) {
  json::value written = {{"max_logs_size", 50000000}, {"max_file_count", default_files}};
  return MakeSection(std::move(file), "/logging", std::move(written), [](const json::value& v) {
    auto limits = core::ReadLoggingLimits(json::object{{"logging", v}}, {1, 1});
    if (!limits || !*limits) return std::pair<std::uint32_t, std::uint32_t>();
    return std::pair((*limits)->max_logs_size, (*limits)->max_file_count);
  });
}

std::vector<Section> Sections() {
  std::vector<Section> s;
  const std::string server = "server.config.json";
  s.push_back(MakeSection(server, "/server", json::value_from(core::ServerCfg{}),
                          ValueTo<core::ServerCfg>()));
  s.push_back(LoggingSection(server, 500));
  s.push_back(MakeSection(server, "/ui", json::value_from(ui::ServerConfig{}),
                          ValueTo<ui::ServerConfig>()));
  s.push_back(MakeSection(server, "/storage/supervisor",
                          json::value_from(strg::SupervisorConfig{}),
                          TryValueTo<strg::SupervisorConfig>()));
  s.push_back(MakeSection(server, "/reports", json::value_from(report::EngineCfg{}),
                          ValueTo<report::EngineCfg>()));
  s.push_back(MakeSection(server, "/email_accounts/*", json::value_from(SmtpProfile{}),
                          ValueTo<SmtpProfile>()));
  s.push_back(MakeSection(server, "/http_endpoints/*", json::value_from(HttpEndpoint{}),
                          ValueTo<HttpEndpoint>()));

  const std::string collector = "collector.config.json";
  core::CollectorConfig collector_cfg;
  collector_cfg.originators.dynamic_originators.emplace_back();
  s.push_back(MakeSection(collector, "/collector", json::value_from(collector_cfg),
                          TryValueTo<core::CollectorConfig>()));
  s.push_back(LoggingSection(collector, 100));
  s.push_back(MakeSection(collector, "/queue", json::value_from(core::BufferConfig{}),
                          ValueTo<core::BufferConfig>()));
  s.push_back(MakeSection(collector, "/preprocessor",
                          json::value_from(syslog::PreprocessorConfig{}),
                          ValueTo<syslog::PreprocessorConfig>()));
  syslog::SyslogReceiverConfig listeners;
  listeners.udp.emplace_back();
  listeners.tcp.emplace_back();
  listeners.tls.emplace_back();
  s.push_back(MakeSection(collector, "/network", json::value_from(listeners),
                          [](const json::value& v) {
                            return syslog::ReadSyslogReceiverConfig(v, nullptr);
                          }));

  s.push_back(MakeSection("storage.config.json", "",
                          json::value_from(core::StorageConfig{"/var/lib/SyslogStorage7"}),
                          [](const json::value& v) {
                            return json::value_to<core::StorageConfig>(v).dir;
                          }));

  // A feature file: the common record, the console's forwarding policy and the exporter of
  // each kind, every list with one element.
  const std::string feature = "features/configs/ID.json";
  feature::Cfg common;
  common.context.fields.emplace_back();
  common.context.collections.emplace_back();
  s.push_back(MakeSection(feature, "", json::value_from(common), ValueTo<feature::Cfg>()));
  s.push_back(MakeSection(feature, "/fwd", json::value_from(feature::ForwarderCfg{}),
                          ValueTo<feature::ForwarderCfg>()));
  feature::FilesExporterCfg files;
  files.formatters.emplace_back();
  s.push_back(MakeSection(feature, "/exp", json::value_from(files),
                          ValueTo<feature::FilesExporterCfg>()));
  feature::EmailExporterCfg email;
  email.alerts.emplace_back();
  s.push_back(MakeSection(feature, "/exp", json::value_from(email),
                          ValueTo<feature::EmailExporterCfg>()));
  feature::OdbcExporterCfg odbc;
  odbc.commands.emplace_back();
  s.push_back(MakeSection(feature, "/exp", json::value_from(odbc),
                          ValueTo<feature::OdbcExporterCfg>()));
  feature::HttpExporterCfg http;
  http.body.emplace_back();
  s.push_back(MakeSection(feature, "/exp", json::value_from(http),
                          ValueTo<feature::HttpExporterCfg>()));
  // The program exporter's record has no writer: its keys as its reader takes them.
  const json::value program = {
      {"file", ""},     {"parameters", json::array{{{"filter", ""}, {"format", ""}}}},
      {"work_dir", ""}, {"username", ""},
      {"domain", ""},   {"password", ""},
      {"success_exit", ""}, {"timeout", 10000}};
  s.push_back(MakeSection(feature, "/exp", program, [](const json::value& v) {
    const auto c = json::value_to<feature::ProcExporterCfg>(v);
    return std::make_tuple(c.file, c.parameters, c.work_dir, c.username, c.domain, c.password,
                           c.success_exit, c.timeout);
  }));
  feature::SyslogExporterCfg forward;
  forward.formatters.emplace_back();
  s.push_back(MakeSection(feature, "/exp", json::value_from(forward),
                          ValueTo<feature::SyslogExporterCfg>()));
  return s;
}

// Keys the writers write that no reader takes: the document version marks of the console.
const std::set<std::pair<std::string, std::string>> kWrittenOnly = {
    {"features/configs/ID.json", "/version"},
    {"features/configs/ID.json", "/filter/version"},
};

// Keys read straight from a document's root, without a record (and so without a writer).
const std::map<std::string, std::set<std::string>> kRootKeys = {
    // "version" is written by the programs' default files and by the console; "timezone" is
    // read by the server at its start (Server::LoadTimeZone).
    {"server.config.json", {"/version", "/timezone"}},
    {"collector.config.json", {"/version"}},
};

// manager.json: the literal keys its readers in Manager/ look up.
std::set<std::string> ManagerJsonKeys() {
  static const std::regex kLookup(
      R"re((?:SettingFlag|StringSetting|Picture|TextOf)\([^;"]*?,\s*"([a-z_]+)"|settings\.if_contains\("([a-z_]+)"\))re");
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceDir / "Manager")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    const std::string text = ReadText(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kLookup);
         it != std::sregex_iterator(); ++it) {
      keys.insert("/" + ((*it)[1].matched ? (*it)[1].str() : (*it)[2].str()));
    }
  }
  return keys;
}

std::map<std::string, std::set<std::string>> ReaderKeys() {
  std::map<std::string, std::set<std::string>> keys = kRootKeys;
  for (const Section& section : Sections()) {
    std::vector<Leaf> leaves;
    Walk(section.written, section.prefix, "", leaves);
    for (const Leaf& leaf : leaves) keys[section.file].insert(leaf.pattern);
  }
  keys["manager.json"] = ManagerJsonKeys();
  return keys;
}

std::string Listed(const std::set<std::string>& keys) {
  std::string text;
  for (const std::string& k : keys) text += "\n  " + k;
  return text;
}

TEST(ConfigKeys, ReferenceNamesExactlyTheKeysTheReadersTake) {
  const auto documented = DocumentedKeys();
  const auto read = ReaderKeys();
  for (const auto& [file, keys] : read) {
    ASSERT_FALSE(keys.empty()) << file;
    const auto doc = documented.find(file);
    ASSERT_NE(doc, documented.end())
        << "docs/configuration.md has no section \"## " << file << "\"";
    std::set<std::string> undocumented;
    std::set_difference(keys.begin(), keys.end(), doc->second.begin(), doc->second.end(),
                        std::inserter(undocumented, undocumented.end()));
    std::set<std::string> stale;
    std::set_difference(doc->second.begin(), doc->second.end(), keys.begin(), keys.end(),
                        std::inserter(stale, stale.end()));
    EXPECT_TRUE(undocumented.empty())
        << file << ": keys the programs read but docs/configuration.md does not name:"
        << Listed(undocumented);
    EXPECT_TRUE(stale.empty()) << file
                               << ": keys docs/configuration.md names but no reader takes:"
                               << Listed(stale);
  }
  for (const auto& [file, keys] : documented) {
    EXPECT_TRUE(read.contains(file))
        << "docs/configuration.md documents " << file << ", which no reader here covers";
  }
}

TEST(ConfigKeys, EveryWrittenKeyIsTakenByItsReader) {
  for (const Section& section : Sections()) {
    std::vector<Leaf> leaves;
    Walk(section.written, section.prefix, "", leaves);
    for (const Leaf& leaf : leaves) {
      if (kWrittenOnly.contains({section.file, leaf.pattern})) continue;
      boost::system::error_code found;
      const json::value* original = section.written.find_pointer(leaf.pointer, found);
      ASSERT_NE(original, nullptr) << leaf.pattern;
      bool taken = false;
      for (const json::value& other : OtherValues(*original)) {
        json::value changed = section.written;
        boost::system::error_code ec;
        json::value* target = changed.find_pointer(leaf.pointer, ec);
        ASSERT_NE(target, nullptr) << leaf.pattern;
        *target = other;
        if (section.read_differently(section.written, changed)) {
          taken = true;
          break;
        }
      }
      EXPECT_TRUE(taken) << section.file << " " << leaf.pattern
                         << ": written by the record's writer, but no other value of it changes "
                            "what the reader reads";
    }
  }
}

// The range of each key of the range table is the one its page states on the key's line:
// "1 to 3600" (words may stand between, as in "0 Sunday to 6 Saturday").
TEST(ConfigKeys, RangesOfTheRangeTableAreThoseOfThePages) {
  for (const core::KeyRange& range : core::kKeyRanges) {
    const std::string page = ReadText(kSourceDir / "docs" / std::string(range.page));
    const std::string key(range.pointer);
    const std::string last = key.substr(key.rfind('/') + 1);
    // configuration.md names the key by its pointer in the first column; reports.md in quotes.
    const std::string mark = range.page == "configuration.md" ? "| `" + key + "` |"
                                                               : "| \"" + last + "\" |";
    const std::size_t at = page.find(mark);
    ASSERT_NE(at, std::string::npos) << range.page << " has no row of " << key;
    const std::string line = page.substr(at, page.find('\n', at) - at);
    const std::regex stated("\\b" + std::to_string(range.low) + "\\b[^|]*\\bto " +
                            std::to_string(range.high) + "\\b");
    EXPECT_TRUE(std::regex_search(line, stated))
        << range.page << ": the row of " << key << " does not say " << range.low << " to "
        << range.high << ":\n" << line;
  }
}

}  // namespace
