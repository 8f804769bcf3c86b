#pragma once
// An index in memory for the message-model tests: originator 1 uses parser 7, whose
// definition (context included) a test may set; named blobs and change counters a test sets;
// counts of blob look-ups; a time zone (UTC unless the test names another).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <date/tz.h>

#include "storage/index_intf.h"
#include "storage/message.h"
#include "storage/parser.h"
#include "syslog/enclosure.h"
#include "syslog/originator.h"

namespace brd_test {

class MemoryIndex final : public strg::IndexIntf {
 public:
  // `zone` is what GetTimeZone gives (null: the index has none).
  explicit MemoryIndex(const date::time_zone* zone = date::locate_zone("UTC")) : zone_(zone) {
    parser_.id = 7;
    parser_.stamp = 1;
    parser_.name = "plain";
  }

  boost::system::result<std::shared_ptr<strg::Parser>> LoadParser(std::int64_t known_stamp,
                                                                  std::int64_t id) override {
    if (id != 7) return NotFound();
    if (known_stamp == parser_.stamp) return std::shared_ptr<strg::Parser>();
    return std::make_shared<strg::Parser>(parser_);
  }
  boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t index) override {
    if (index != 1) return std::shared_ptr<syslog::Originator>();
    if (known_stamp == 1) return std::shared_ptr<syslog::Originator>();
    auto o = std::make_shared<syslog::Originator>();
    o->index = 1;
    o->parser = 7;
    o->stamp = 1;
    o->id = "10.0.0.1";
    o->name = "router";
    o->enabled = true;
    return o;
  }
  boost::system::result<std::int64_t> LoadNamedBlob(std::string_view kind, std::int64_t known_stamp,
                                                    std::string_view name,
                                                    std::string& content) override {
    ++blob_loads;
    auto it = blobs_.find(std::string(kind) + "/" + std::string(name));
    if (it == blobs_.end()) return NotFound();
    if (it->second.first != known_stamp) content = it->second.second;
    return it->second.first;
  }
  boost::system::result<std::int64_t> GetChanges(std::string_view table) override {
    auto it = changes_.find(std::string(table));
    return it == changes_.end() ? 0 : it->second;
  }
  boost::system::result<std::string> GetSetting(std::string_view) override { return std::string(); }
  const date::time_zone* GetTimeZone() override { return zone_; }

  // Stores or replaces a named blob ("FL", "FC", "FD"); its table's counter and stamp move.
  void SetBlob(const std::string& kind, const std::string& name, std::string text) {
    const std::int64_t counter = ++changes_[kind];
    blobs_[kind + "/" + name] = {counter + 100, std::move(text)};
  }
  // Replaces the definition of parser 7 (before the first Load of an enclosure).
  strg::Parser& ParserDefinition() { return parser_; }

  int blob_loads = 0;

 private:
  static boost::system::error_code NotFound() {
    return boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory);
  }

  const date::time_zone* zone_;
  strg::Parser parser_;
  std::map<std::string, std::int64_t> changes_;
  std::map<std::string, std::pair<std::int64_t, std::string>> blobs_;
};

// Loads a message of originator 1 into `enc` and sets the given fields.
inline void LoadMessage(syslog::Enclosure& enc, std::string text,
                        const std::map<std::string, std::string>& fields = {},
                        std::uint8_t severity = 3, std::uint8_t facility = 4) {
  strg::Message m;
  m.time = 1709647629123456;
  m.text = std::move(text);
  m.originator = 1;
  m.severity = severity;
  m.facility = facility;
  enc.Load(m);
  for (const auto& [name, value] : fields)
    enc.Msg().SetFieldText(syslog::FieldKey(name), name, value);
}

}  // namespace brd_test
