#pragma once
// syslog::Enclosure: the environment in which stored messages are loaded, parsed, tested and
// printed. It holds the current message and what is needed to interpret it: the storage index
// interface, the storage time zone, caches of originators, compiled parsers and named blobs
// kept current by the index's change counters, the severity and facility names and an
// optional attached context.
//
// Rules: (1) one thread at a time uses an enclosure and everything compiled against it
// (templates, filters, contexts, parsers); there is no lock, the index does its own locking;
// (2) index failures never leave the enclosure: a failing counter keeps the old stamp, a
// failing originator or parser lookup leaves the message unparsed, a failing blob lookup gives
// the previous or an empty object; (3) a cached entry is stale only after Refresh saw its
// table's counter move, and is then re-read lazily, rebuilt only when its own stamp moved.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "syslog/message.h"

namespace date {
class time_zone;
}
namespace strg {
class IndexIntf;
struct Message;
struct ContextCfg;
}  // namespace strg

namespace syslog {

class Context;
class FieldCollection;
class FieldDictionary;
class FilterList;
struct Originator;
struct Parser;

class Enclosure {
 public:
  static constexpr int kSeverityCount = 8;
  static constexpr int kFacilityCount = 24;

  // `index` is not owned and may be null: the enclosure then loads nothing from storage and
  // only holds a message. With an index, takes its time zone and runs Refresh.
  explicit Enclosure(strg::IndexIntf* index);
  ~Enclosure();
  Enclosure(const Enclosure&) = delete;
  Enclosure& operator=(const Enclosure&) = delete;

  // Re-reads the change counters of "FL", "FC", "FD", "Originators", "Parsers" and
  // "Settings"; marks the cached entries of every moved table stale; reloads the severity and
  // facility names when the settings moved. Does nothing without an index.
  void Refresh();

  // Makes `stored` the current message and parses it. The message counts as loaded only when
  // afterwards Originator() is set and enabled and Parser() is set; otherwise the message
  // member still holds the previous message.
  void Load(const strg::Message& stored);

  // Compiles and attaches a context, releasing the previous one.
  void SetContext(const strg::ContextCfg& cfg);

  // The named blob objects; never null. A missing blob gives an empty, valid object, and
  // every call asks the index again.
  std::shared_ptr<FilterList> GetFilterList(std::string_view name);
  std::shared_ptr<FieldCollection> GetFieldCollection(std::string_view name);
  std::shared_ptr<FieldDictionary> GetFieldDictionary(std::string_view name);

  // The value of a field of the current message, "" when it has none. Templates call this
  // for every field name that is not built in. A name "P.rest" whose P is a collection of the
  // attached or the parser's context applies that collection first; a computed field of either
  // context (attached first) is rendered at `depth` and stored in the message, so it is
  // rendered at most once per loaded message.
  std::string GetFieldValue(int depth, std::uint64_t key, std::string_view name);
  // Applies every collection and computes every computed field of both contexts into the
  // message, once per loaded message (templates call it before listing all fields).
  void ComputeContextFields();

  // names[n], or "" outside 0-7 / 0-23.
  const std::string& SeverityName(int severity) const;
  const std::string& FacilityName(int facility) const;
  // Apply a names setting: a JSON array of strings; entry i takes element i or, past the
  // array's end, its default. Anything else (bad JSON, not an array, a non-string element)
  // leaves the names as they are; an empty text restores the defaults.
  void SetSeverityNames(std::string_view json_text);
  void SetFacilityNames(std::string_view json_text);

  // Of the current parser and originator; "" without one.
  std::string ParserName() const;
  std::string ParserIdText() const;
  std::string OriginatorId() const;
  std::string OriginatorName() const;

  Message& Msg() { return message_; }
  const Message& Msg() const { return message_; }
  const date::time_zone* TimeZone() const { return time_zone_; }
  strg::IndexIntf* Index() const { return index_; }
  const std::shared_ptr<syslog::Originator>& CurrentOriginator() const { return originator_; }
  const std::shared_ptr<syslog::Parser>& CurrentParser() const { return parser_; }
  const std::shared_ptr<syslog::Context>& AttachedContext() const { return context_; }
  bool AllFieldsComputed() const { return all_fields_; }

 private:
  template <class T>
  using NameCache = std::map<std::string, std::shared_ptr<T>, std::less<>>;

  void FindOriginator(std::int64_t index);
  void FindParser();
  template <class T>
  std::shared_ptr<T> GetNamedBlob(std::string_view kind, NameCache<T>& cache,
                                  std::string_view name);

  Message message_;  // first: code handed the enclosure works on this message
  const date::time_zone* time_zone_ = nullptr;
  bool all_fields_ = false;
  std::shared_ptr<syslog::Originator> originator_;
  std::shared_ptr<syslog::Parser> parser_;
  strg::IndexIntf* index_ = nullptr;
  std::int64_t fl_stamp_ = -1;
  NameCache<FilterList> filter_lists_;
  std::int64_t fc_stamp_ = -1;
  NameCache<FieldCollection> field_collections_;
  std::int64_t fd_stamp_ = -1;
  NameCache<FieldDictionary> field_dictionaries_;
  std::int64_t originators_stamp_ = -1;
  std::map<std::int64_t, std::shared_ptr<syslog::Originator>> originators_;
  std::int64_t parsers_stamp_ = -1;
  std::map<std::int64_t, std::shared_ptr<syslog::Parser>> parsers_;
  std::int64_t settings_stamp_ = -1;
  std::shared_ptr<syslog::Context> context_;
  std::array<std::string, kSeverityCount> severity_names_;
  std::array<std::string, kFacilityCount> facility_names_;
};

// The built-in names, process-wide constants: severity 0-7 and facility 0-23.
const std::array<std::string_view, Enclosure::kSeverityCount>& DefaultSeverityNames();
const std::array<std::string_view, Enclosure::kFacilityCount>& DefaultFacilityNames();

}  // namespace syslog
