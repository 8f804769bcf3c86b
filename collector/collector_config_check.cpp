/*
 * Reads a parsed configuration document with the section readers and applies nothing. One entry
 * point stops at the first problem and returns its text; the other goes through the sections and
 * drops the results, so its findings show only through the notes the readers leave. They share no
 * state and can be called in either order.
 */
#include "collector/collector_config_check.h"

#include <exception>
#include <vector>

#include <boost/json.hpp>

#include "collector/buffer_config_json.h"
#include "collector/core_collector_config_json.h"
#include "core/json_read.h"
#include "core/log_cleanup.h"
#include "core/refused_key.h"
#include "core/text.h"
#include "syslog/preprocessor/preprocessor_config_json.h"
#include "syslog/receiver/receiver_config_json.h"

namespace core {

namespace json = boost::json;

std::optional<std::string> CollectorConfigProblem(const json::value& config) {
  const json::object* root = config.if_object();
  if (root == nullptr) return std::string("Configuration file is not a JSON object.");
  // A "collector" value that is missing or not an object passes, in line with an apply, where such
  // a section changes nothing.
  if (const json::value* section = root->if_contains("collector");
      section != nullptr && section->is_object()) {
    RefusedKey refused;
    if (auto read = ReadCollectorConfig(*section, &refused); !read) {
      // The section reader sees only the section, so the prefix makes its key a path from the
      // document root. The logging reader below gets the whole document and needs none.
      refused.Prefix("/collector");
      return refused.empty() ? ErrorMessage(read.error()) : refused.Text();
    }
  }
  RefusedKey refused;
  if (auto limits = ReadLoggingLimits(config, {}, &refused); !limits)
    return refused.empty() ? ErrorMessage(limits.error()) : refused.Text();
  const json::value* network = root->if_contains("network");
  if (network == nullptr)
    return std::string(
        "/network: the list of syslog listeners (an array) is required; without it the "
        "collector stops every listener, which takes an explicit \"network\": [].");
  if (!network->is_array())
    return std::string("/network: an array of listeners is required.");
  try {
    // The collected notes are dropped here: only an exception makes the list a problem, and an
    // empty array passes.
    std::vector<std::string> notes;
    (void)syslog::ReadSyslogReceiverConfig(*network, &notes);
  } catch (const std::exception& e) {
    return "/network: " + ExceptionMessage(e);
  }
  return std::nullopt;
}

void ReadCollectorConfigDocument(const json::value& config) {
  const json::object* root = config.if_object();
  if (root == nullptr) {
    NoteHere("is not a JSON object; the collector's configuration is one. It is " +
             ValueKindText(config) + ".");
    return;
  }
  std::string version;
  json_read::ReadString(*root, "version", version);
  // Asked before the lookup, so the key is listed even when the document lacks it.
  AskKey("collector", KeyKind::kObject);
  if (const json::value* section = root->if_contains("collector")) {
    if (section->is_object()) {
      // The place ends with this block, so the sections read afterwards are not noted under
      // "collector".
      ReadPlace place("collector");
      (void)ReadCollectorConfig(*section, nullptr);
    } else {
      NoteWrongKey("collector", KeyKind::kObject, *section);
    }
  }
  (void)ReadLoggingLimits(config, {}, nullptr);
  syslog::PreprocessorConfig preprocessor;
  json_read::ReadRecord(*root, "preprocessor", preprocessor);
  BufferConfig queue;
  json_read::ReadRecord(*root, "queue", queue);
  AskKey("network", KeyKind::kRecordList);
  if (const json::value* network = root->if_contains("network")) {
    if (network->is_array()) {
      ReadPlace place("network");
      (void)syslog::ReadSyslogReceiverConfig(*network, nullptr);
    } else {
      NoteWrongKey("network", KeyKind::kRecordList, *network);
    }
  }
}

}  // namespace core
