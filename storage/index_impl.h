/*
 * Separates what each implementation must write from what it may leave out: opening, closing,
 * state queries, settings and change counters are pure virtual, while the record operations have
 * fallbacks. The facade creates an object, opens it once, forwards calls to it, then closes and
 * destroys it. Open and Close run alone, but all other calls, writes included, arrive under a
 * shared lock and may overlap, so an implementation needs its own protection for its connection
 * and state. Failures travel in the returned result, and bulk data often through a reference
 * parameter beside it.
 */
#pragma once
// The storage index implementation interface: every operation on one storage index, in a fixed
// order. strg::IndexV7Impl implements it over storage7.index. Callers reach it only through
// the facade strg::Index, which holds its reader-writer lock around each call, refuses writes
// to an index that is not writable and fails every call while no index is open.
//
// The record operations (groups, parsers, originators, named items, named blobs) have default
// bodies here that fail with errc::not_supported until an implementation provides them.

#include <boost/system/result.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace date {
// Declared and not included: this header uses these types only by pointer, reference or template
// argument. Code that creates or reads the objects needs the full headers.
class time_zone;
}
namespace syslog {
// Not the same type as strg::Originator declared below. Inside strg the bare name means the strg
// one, so this one is always written with its namespace.
struct Originator;
}

namespace strg {

struct Group;
struct Parser;
struct Originator;
struct OriginatorIdName;
struct BlobHeader;

using NamedItem = std::pair<std::string, std::string>;  // name, value
using OriginatorIndexMap = std::unordered_map<std::string, std::int64_t>;

// To support a record operation, a derived class overrides it with exactly this signature. Marking
// it `override` matters: a slip in a parameter type would otherwise add a new function, and calls
// would go on reaching the not_supported fallback.
class IndexImpl {
 public:
  IndexImpl() = default;
  // An implementation may own a database connection, and two copies would both try to close it.
  IndexImpl(const IndexImpl&) = delete;
  IndexImpl& operator=(const IndexImpl&) = delete;
  // Virtual because the facade deletes through a pointer to this base. It is also the only cleanup
  // after a failed Open, since Close is not called then.
  virtual ~IndexImpl() = default;  // an implementation closes a connection it still holds

  // Called under the exclusive lock on a freshly made object. The facade has already refused an
  // empty or relative folder and has seen the index file, but the file can vanish in between, so
  // this still has to handle its absence. `tz` is handed on without a null check.
  virtual boost::system::result<void> Open(const std::filesystem::path& folder,
                                           const date::time_zone* tz) = 0;
  // Runs under the exclusive lock, so no forwarded operation is in progress on this object. It
  // returns nothing, so a failure to close cannot reach the caller.
  virtual void Close() = 0;
  // Asked before each forwarded write with the lock only shared, so several threads may be in here
  // at once.
  virtual bool IsWritable() = 0;
  virtual bool IsOpen() = 0;
  virtual bool IsLegacy() = 0;
  virtual const date::time_zone* GetTimeZone() = 0;
  // Returns a copy, which stays valid after the index is closed.
  virtual std::filesystem::path GetStoragePath() = 0;

  // Groups.
  virtual boost::system::result<std::int64_t> AddGroup(const Group& group);
  virtual boost::system::result<void> UpdateGroup(const Group& group);
  virtual boost::system::result<void> DeleteGroup(std::int64_t id);
  // The rows arrive in `groups` and a number in the result; the other Load methods with a
  // container parameter follow the same pattern.
  virtual boost::system::result<std::int64_t> LoadGroups(std::int64_t known_counter,
                                                         std::vector<Group>& groups);
  virtual boost::system::result<std::vector<std::string>> EnumGroupNames();
  virtual boost::system::result<std::vector<std::int64_t>> GetGroupOriginators(
      std::string_view name);

  // Parsers.
  virtual boost::system::result<std::int64_t> AddParser(std::string_view name,
                                                        std::string_view parser_json);
  // The views are only borrowed for the call and need not end in a zero byte. An implementation
  // passes their length on and copies what it wants to keep; this holds for each string_view
  // parameter here.
  virtual boost::system::result<void> UpdateParser(std::int64_t id, std::string_view name,
                                                   std::string_view parser_json);
  virtual boost::system::result<void> DeleteParser(std::int64_t id);
  virtual boost::system::result<std::int64_t> LoadParsers(std::int64_t known_counter,
                                                          std::vector<Parser>& parsers);
  // The shared pointer lets a caller go on using the parser after the lock is released, even if
  // the index is closed meanwhile.
  virtual boost::system::result<std::shared_ptr<Parser>> LoadParser(std::int64_t known_stamp,
                                                                    std::int64_t id);
  virtual boost::system::result<std::map<std::int64_t, std::string>> EnumParserNames();
  virtual boost::system::result<std::int64_t> CountParserUse(
      std::int64_t known_counter, std::map<std::int64_t, std::int32_t>& use);

  // Originators.
  virtual boost::system::result<std::int64_t> AddOriginator(const Originator& originator);
  virtual boost::system::result<void> UpdateOriginator(const Originator& originator);
  // One parser for the whole list, not one per entry.
  virtual boost::system::result<void> SetOriginatorsParser(const std::vector<std::int64_t>& indexes,
                                                           std::int64_t parser_id);
  // Covers the flag alone. SetOriginators({3, 5}, nullopt, true) asks for the same change:
  // originators 3 and 5 are enabled and keep their parsers.
  virtual boost::system::result<void> SetOriginatorsEnabled(
      const std::vector<std::int64_t>& indexes, bool enabled);
  // The parser and/or the enabled flag of every listed originator, as one write; a member left
  // empty keeps each row's value.
  virtual boost::system::result<void> SetOriginators(const std::vector<std::int64_t>& indexes,
                                                     std::optional<std::int64_t> parser_id,
                                                     std::optional<bool> enabled);
  virtual boost::system::result<void> DeleteOriginator(std::int64_t index);
  virtual boost::system::result<std::int64_t> LoadOriginators(std::int64_t known_counter,
                                                              std::vector<Originator>& originators);
  // Yields the syslog type, whereas LoadOriginators fills a vector of the strg one.
  virtual boost::system::result<std::shared_ptr<syslog::Originator>> LoadOriginator(
      std::int64_t known_stamp, std::int64_t index);
  virtual boost::system::result<std::int64_t> EnumOrigIdNames(std::int64_t counter,
                                                              std::vector<OriginatorIdName>& names);
  // The map goes from text to index and holds each key once, so two originators with equal keys
  // cannot both appear in it.
  virtual boost::system::result<std::int64_t> LoadOriginatorIndexes(std::int64_t known_counter,
                                                                    OriginatorIndexMap& indexes);

  // Named items: the tables ViewLayouts, ViewPresets and ReportTemplates.
  virtual boost::system::result<void> AddNamedItem(std::string_view table, std::string_view name,
                                                   std::string_view value);
  virtual boost::system::result<void> UpdateNamedItem(std::string_view table, std::string_view name,
                                                      std::string_view value);
  virtual boost::system::result<void> DeleteNamedItem(std::string_view table,
                                                      std::string_view name);
  virtual boost::system::result<std::string> LoadNamedItem(std::string_view table,
                                                           std::string_view name);
  // In each pair the name is `first` and the value `second`.
  virtual boost::system::result<std::int64_t> LoadNamedItems(std::string_view table,
                                                             std::int64_t known_counter,
                                                             std::vector<NamedItem>& items);
  virtual boost::system::result<std::vector<std::string>> EnumNamedItems(std::string_view table);

  // Named blobs: the tables FD, FC and FL.
  virtual boost::system::result<void> AddNamedBlob(std::string_view table, const BlobHeader& header,
                                                   std::string_view content);
  // Header and content come as separate arguments but belong to one blob, so an implementation
  // should store both or neither.
  virtual boost::system::result<void> EditNamedBlob(std::string_view table,
                                                    const BlobHeader& header,
                                                    std::string_view content);
  virtual boost::system::result<void> DeleteNamedBlob(std::string_view table,
                                                      std::string_view name);
  virtual boost::system::result<std::vector<std::string>> EnumNamedBlobNames(
      std::string_view table);
  // Delivers headers without content; the content of a single blob comes from LoadNamedBlob.
  virtual boost::system::result<std::int64_t> EnumNamedBlobs(std::string_view table,
                                                             std::int64_t known_counter,
                                                             std::vector<BlobHeader>& headers);
  // The result carries a number and `content` the data. A blob may contain zero bytes, so its
  // length is content.size().
  virtual boost::system::result<std::int64_t> LoadNamedBlob(std::string_view table,
                                                            std::int64_t known_stamp,
                                                            std::string_view name,
                                                            std::string& content);

  // Settings and change counters.
  virtual boost::system::result<void> SetSetting(std::string_view name, std::string_view value) = 0;
  // Pure virtual, so unlike the record operations it cannot silently fall back to not_supported.
  virtual boost::system::result<std::string> GetSetting(std::string_view name) = 0;
  virtual boost::system::result<void> SetSettingInt(std::string_view name, std::int64_t value) = 0;
  virtual boost::system::result<std::int64_t> GetSettingInt(std::string_view name) = 0;
  // The facade forwards this as a read, so it has to work on an index that is not writable.
  virtual boost::system::result<std::int64_t> GetChanges(std::string_view type) = 0;
};

}  // namespace strg
