/*
 * Puts a lock and an open-or-closed gate in front of whichever index implementation is current.
 * The opening path picks the implementation by the index file found in the folder and installs it
 * only after its own Open has succeeded. From then on a record operation wraps its arguments in a
 * lambda and hands it to Read or Write, which take the lock, check the gate and run the lambda on
 * the implementation. Both hold the lock shared, so writes can overlap here, and the
 * implementation has to order them itself.
 */
#include "storage/index.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <type_traits>

#include "core/log.h"
#include "storage/index_legacy.h"
#include "storage/index_v7.h"

namespace strg {
namespace {

namespace fs = std::filesystem;
namespace errc = boost::system::errc;
using boost::system::result;
using std::int64_t;
using std::string_view;

// The error_code overload keeps this from throwing: a status that cannot be read, for example for
// lack of access to the folder, counts as no file. The type is not looked at, only that something
// of that name exists.
bool FileExists(const fs::path& file) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  return !ec && fs::exists(status);
}

}  // namespace

// Takes no lock and uses no Index object, so the answer can be out of date by the time a caller
// acts on it; opening checks for the file again.
bool HasIndexV7(const fs::path& folder) { return FileExists(folder / kIndexFileName); }

Index::Index() = default;
// Close waits for operations that already hold the lock. None may start after that, because the
// lock is destroyed with the object.
Index::~Index() { Close(); }

// Runs `op` on the open implementation. The return type is deduced, so this body has to stand
// above the forwarders that use it, and because it is not in the header only this file can
// instantiate it.
template <class F>
auto Index::Read(F&& op) {
  // Held until `op` has returned, so Close cannot destroy the implementation in the middle of a
  // call. An `op` must not call Open or Close on the same Index: they would wait for this very
  // hold to end.
  std::shared_lock lk(lock_);
  using R = std::invoke_result_t<F, IndexImpl&>;
  // The error is wrapped in R, the type `op` itself returns (result<int64_t> for LoadGroups, say),
  // because both returns must have one type for `auto` to be deduced.
  if (!impl_) return R(errc::make_error_code(errc::invalid_argument));
  return op(*impl_);
}

// As Read, plus the check for writability. The lock protects the impl_ pointer and not the
// records, and since `op` never replaces that pointer a shared hold is enough here too.
template <class F>
auto Index::Write(F&& op) {
  std::shared_lock lk(lock_);
  using R = std::invoke_result_t<F, IndexImpl&>;
  if (!impl_) return R(errc::make_error_code(errc::invalid_argument));
  // Checked under the same hold as the call, so the index cannot be swapped in between. On an
  // index that is not writable AddGroup therefore gives 30, even where the implementation has only
  // the default body that would say not_supported.
  if (!impl_->IsWritable()) return R(errc::make_error_code(errc::read_only_file_system));
  return op(*impl_);
}

// Passes false for `allow_legacy`, so a folder that holds only the legacy file ends in
// no_such_file_or_directory.
result<void> Index::Open(const fs::path& folder, const date::time_zone* tz) {
  return OpenWithLegacyFallback(folder, tz, false);
}

result<void> Index::OpenWithLegacyFallback(const fs::path& folder, const date::time_zone* tz,
                                           bool allow_legacy, bool read_only) {
  // Held through the implementation's Open as well, so other threads wait for the outcome and
  // never meet a half-opened index.
  std::unique_lock lk(lock_);
  // The old index goes before the new folder is even looked at. The same folder can thus be
  // reopened without two connections from this object, and a bad path still leaves the index
  // closed.
  if (impl_) {
    impl_->Close();
    impl_.reset();
  }
  // Tested before is_absolute because an empty path is not absolute either and would get the wrong
  // log message.
  if (folder.empty()) {
    core::LogErrorLine("[Main] Storage path is blank.");
    return errc::make_error_code(errc::invalid_argument);
  }
  // A relative path would depend on the current directory of the process. On Windows `C:logs` is
  // refused here too: it has a drive but no root directory.
  if (!folder.is_absolute()) {
    core::LogErrorLine("[Main] Storage path is relative (not absolute).");
    return errc::make_error_code(errc::invalid_argument);
  }
  const fs::path index_path = folder / kIndexFileName;
  // Stays local until the open has succeeded; each early return destroys it and leaves impl_
  // empty.
  std::unique_ptr<IndexImpl> impl;
  if (FileExists(index_path)) {
    // Kept under its own type for a moment because SetReadOnly is not part of IndexImpl. The flag
    // is set before Open runs.
    auto v7 = std::make_unique<IndexV7Impl>();
    v7->SetReadOnly(read_only);
    impl = std::move(v7);
  } else if (allow_legacy && FileExists(folder / kLegacyIndexFileName)) {
    // `read_only` is not passed on in this branch; it concerns the storage7.index implementation
    // alone.
    impl = std::make_unique<IndexLegacyImpl>();
  } else {
    core::LogError1("[Main] No storage index in {}", index_path.string());
    return errc::make_error_code(errc::no_such_file_or_directory);
  }
  // The error goes to the caller unchanged. Close is not called on this path, so the destructor
  // has to release whatever the failed Open still holds.
  if (auto opened = impl->Open(folder, tz); !opened) return opened.error();
  // Keeps the rule Read and Write build on: a non-empty impl_ has been opened successfully.
  impl_ = std::move(impl);
  return {};
}

// Can be called repeatedly; with nothing open it returns at once.
void Index::Close() {
  std::unique_lock lk(lock_);
  if (!impl_) return;
  impl_->Close();
  impl_.reset();
}

// The answer may be stale once the lock is released, which is why Write asks again under its own
// hold.
bool Index::IsWritable() {
  std::shared_lock lk(lock_);
  return impl_ && impl_->IsWritable();
}

// Holding an implementation is not enough: it must also report itself open.
bool Index::IsOpen() {
  std::shared_lock lk(lock_);
  return impl_ && impl_->IsOpen();
}

bool Index::IsLegacy() {
  std::shared_lock lk(lock_);
  return impl_ && impl_->IsLegacy();
}

fs::path Index::GetStoragePath() {
  std::shared_lock lk(lock_);
  return impl_ ? impl_->GetStoragePath() : fs::path();
}

// The pointer is used after the lock is released, so the zone has to outlive the implementation
// that returned it.
const date::time_zone* Index::GetTimeZone() {
  std::shared_lock lk(lock_);
  return impl_ ? impl_->GetTimeZone() : nullptr;
}

// Capturing by reference is fine in all these lambdas, since Read and Write run them before
// returning.
result<std::shared_ptr<Parser>> Index::LoadParser(int64_t known_stamp, int64_t id) {
  return Read([&](IndexImpl& i) { return i.LoadParser(known_stamp, id); });
}
result<std::shared_ptr<syslog::Originator>> Index::LoadOriginator(int64_t known_stamp,
                                                                  int64_t index) {
  return Read([&](IndexImpl& i) { return i.LoadOriginator(known_stamp, index); });
}
// `content` is filled during the call. With no index open the lambda does not run and `content`
// keeps what the caller had in it.
result<int64_t> Index::LoadNamedBlob(string_view kind, int64_t known_stamp, string_view name,
                                     std::string& content) {
  return Read([&](IndexImpl& i) { return i.LoadNamedBlob(kind, known_stamp, name, content); });
}
result<int64_t> Index::GetChanges(string_view type) {
  return Read([&](IndexImpl& i) { return i.GetChanges(type); });
}
result<std::string> Index::GetSetting(string_view name) {
  return Read([&](IndexImpl& i) { return i.GetSetting(name); });
}

result<int64_t> Index::AddGroup(const Group& group) {
  return Write([&](IndexImpl& i) { return i.AddGroup(group); });
}
result<void> Index::UpdateGroup(const Group& group) {
  return Write([&](IndexImpl& i) { return i.UpdateGroup(group); });
}
result<void> Index::DeleteGroup(int64_t id) {
  return Write([&](IndexImpl& i) { return i.DeleteGroup(id); });
}
// Goes through Read although it fills the caller's vector: what counts is whether the index
// changes.
result<int64_t> Index::LoadGroups(int64_t known_counter, std::vector<Group>& groups) {
  return Read([&](IndexImpl& i) { return i.LoadGroups(known_counter, groups); });
}
result<std::vector<std::string>> Index::EnumGroupNames() {
  return Read([&](IndexImpl& i) { return i.EnumGroupNames(); });
}
result<std::vector<int64_t>> Index::GetGroupOriginators(string_view name) {
  return Read([&](IndexImpl& i) { return i.GetGroupOriginators(name); });
}

result<int64_t> Index::AddParser(string_view name, string_view parser_json) {
  return Write([&](IndexImpl& i) { return i.AddParser(name, parser_json); });
}
result<void> Index::UpdateParser(int64_t id, string_view name, string_view parser_json) {
  return Write([&](IndexImpl& i) { return i.UpdateParser(id, name, parser_json); });
}
result<void> Index::DeleteParser(int64_t id) {
  return Write([&](IndexImpl& i) { return i.DeleteParser(id); });
}
result<int64_t> Index::LoadParsers(int64_t known_counter, std::vector<Parser>& parsers) {
  return Read([&](IndexImpl& i) { return i.LoadParsers(known_counter, parsers); });
}
result<std::map<int64_t, std::string>> Index::EnumParserNames() {
  return Read([&](IndexImpl& i) { return i.EnumParserNames(); });
}
result<int64_t> Index::CountParserUse(int64_t known_counter, std::map<int64_t, std::int32_t>& use) {
  return Read([&](IndexImpl& i) { return i.CountParserUse(known_counter, use); });
}

result<int64_t> Index::AddOriginator(const Originator& originator) {
  return Write([&](IndexImpl& i) { return i.AddOriginator(originator); });
}
result<void> Index::UpdateOriginator(const Originator& originator) {
  return Write([&](IndexImpl& i) { return i.UpdateOriginator(originator); });
}
result<void> Index::SetOriginatorsParser(const std::vector<int64_t>& indexes, int64_t parser_id) {
  return Write([&](IndexImpl& i) { return i.SetOriginatorsParser(indexes, parser_id); });
}
result<void> Index::SetOriginatorsEnabled(const std::vector<int64_t>& indexes, bool enabled) {
  return Write([&](IndexImpl& i) { return i.SetOriginatorsEnabled(indexes, enabled); });
}
// One Write call covers both values. With two calls an Open could slip in between, and the second
// would reach another index.
result<void> Index::SetOriginators(const std::vector<int64_t>& indexes,
                                   std::optional<int64_t> parser_id, std::optional<bool> enabled) {
  return Write([&](IndexImpl& i) { return i.SetOriginators(indexes, parser_id, enabled); });
}
result<void> Index::DeleteOriginator(int64_t index) {
  return Write([&](IndexImpl& i) { return i.DeleteOriginator(index); });
}
result<int64_t> Index::LoadOriginators(int64_t known_counter,
                                       std::vector<Originator>& originators) {
  return Read([&](IndexImpl& i) { return i.LoadOriginators(known_counter, originators); });
}
result<int64_t> Index::EnumOrigIdNames(int64_t counter, std::vector<OriginatorIdName>& names) {
  return Read([&](IndexImpl& i) { return i.EnumOrigIdNames(counter, names); });
}
result<int64_t> Index::LoadOriginatorIndexes(int64_t known_counter, OriginatorIndexMap& indexes) {
  return Read([&](IndexImpl& i) { return i.LoadOriginatorIndexes(known_counter, indexes); });
}

// The table name is handed on as it came; this layer keeps no list of tables.
result<void> Index::AddNamedItem(string_view table, string_view name, string_view value) {
  return Write([&](IndexImpl& i) { return i.AddNamedItem(table, name, value); });
}
result<void> Index::UpdateNamedItem(string_view table, string_view name, string_view value) {
  return Write([&](IndexImpl& i) { return i.UpdateNamedItem(table, name, value); });
}
result<void> Index::DeleteNamedItem(string_view table, string_view name) {
  return Write([&](IndexImpl& i) { return i.DeleteNamedItem(table, name); });
}
result<std::string> Index::LoadNamedItem(string_view table, string_view name) {
  return Read([&](IndexImpl& i) { return i.LoadNamedItem(table, name); });
}
result<int64_t> Index::LoadNamedItems(string_view table, int64_t known_counter,
                                      std::vector<NamedItem>& items) {
  return Read([&](IndexImpl& i) { return i.LoadNamedItems(table, known_counter, items); });
}
result<std::vector<std::string>> Index::EnumNamedItems(string_view table) {
  return Read([&](IndexImpl& i) { return i.EnumNamedItems(table); });
}

result<void> Index::AddNamedBlob(string_view table, const BlobHeader& header, string_view content) {
  return Write([&](IndexImpl& i) { return i.AddNamedBlob(table, header, content); });
}
result<void> Index::EditNamedBlob(string_view table, const BlobHeader& header,
                                  string_view content) {
  return Write([&](IndexImpl& i) { return i.EditNamedBlob(table, header, content); });
}
result<void> Index::DeleteNamedBlob(string_view table, string_view name) {
  return Write([&](IndexImpl& i) { return i.DeleteNamedBlob(table, name); });
}
result<std::vector<std::string>> Index::EnumNamedBlobNames(string_view table) {
  return Read([&](IndexImpl& i) { return i.EnumNamedBlobNames(table); });
}
result<int64_t> Index::EnumNamedBlobs(string_view table, int64_t known_counter,
                                      std::vector<BlobHeader>& headers) {
  return Read([&](IndexImpl& i) { return i.EnumNamedBlobs(table, known_counter, headers); });
}

result<void> Index::SetSetting(string_view name, string_view value) {
  return Write([&](IndexImpl& i) { return i.SetSetting(name, value); });
}
result<void> Index::SetSettingInt(string_view name, int64_t value) {
  return Write([&](IndexImpl& i) { return i.SetSettingInt(name, value); });
}
// Being a Read, this also works on an index opened read-only, where SetSettingInt is refused.
result<int64_t> Index::GetSettingInt(string_view name) {
  return Read([&](IndexImpl& i) { return i.GetSettingInt(name); });
}

}  // namespace strg
