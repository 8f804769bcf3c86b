/*
 * Snapshots paths in memory before a change and later puts them back from those snapshots. The
 * Keep methods append to `kept_`, `Save` turns the whole list into one JSON record, and `Load`
 * rebuilds the list from that record in a later process. `Restore` walks the list backwards and
 * hands each element to `RestoreOne`, which removes what was absent before or writes back what was
 * there. A caller keeps, saves, makes its change, and at the end calls `Discard`, which acts only
 * when `saved_` says a record is on disk.
 */
#include "Manager/MigrateFromBrd6/brd6_undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/json.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/files.h"
#include "platform/file.h"

namespace brd6 {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;

constexpr std::string_view kCannotPutBack = "ERROR: Cannot put back {}. {}";

// Looks at the link itself, so a dangling symbolic link counts as existing and is kept or removed
// like any other entry.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The folders above `path` that do not exist, nearest first.
std::vector<fs::path> MissingParents(const fs::path& path) {
  // With only /d present, /d/a/b/f gives /d/a/b and then /d/a. That order lets
  // `RemoveCreatedParents` start at the innermost folder and work upwards.
  std::vector<fs::path> missing;
  for (fs::path p = path.parent_path(); !p.empty() && p != p.root_path() && !Exists(p);
       p = p.parent_path())
    missing.push_back(p);
  return missing;
}

void Failed(std::vector<std::string>& failures, const fs::path& path, std::string_view reason) {
  failures.push_back(fmt::format(fmt::runtime(kCannotPutBack), path.string(), reason));
}

// Removes what the run created where nothing was.
void RemoveCreated(const fs::path& path, std::vector<std::string>& failures) {
  // `remove_all` deletes a link without touching its target, and a path that is already gone is no
  // error.
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec)
    Failed(failures, path, ec.message());
  else if (Exists(path))
    Failed(failures, path, "it is still there");
}

// Removes the folders created above a path that was not there, as far as they are empty.
void RemoveCreatedParents(const std::vector<fs::path>& parents) {
  // The first folder that cannot go ends the loop, because the folders above it contain it and so
  // are not empty either. Nothing is reported: a folder that holds something else is meant to
  // stay.
  for (const fs::path& parent : parents) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(parent, ec)) || !fs::is_empty(parent, ec) || ec)
      return;
    fs::remove(parent, ec);
  }
}

}  // namespace

// Three outcomes: `read` is set with the content, `unread` holds a reason, or neither is set
// because the status or the link target could not be read. `WhyNotKept` reports the last case as
// "not kept".
RunUndo::FileCopy RunUndo::Copy(const fs::path& file) {
  FileCopy copy;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return copy;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path to = fs::read_symlink(file, ec);
    if (ec) return copy;
    // `mode` stays 0 for a link, since `PutBack` sets no mode on one.
    copy.read = true;
    copy.link = true;
    copy.bytes = to.string();
    copy.uid = st.st_uid;
    copy.gid = st.st_gid;
    return copy;
  }
  if (!S_ISREG(st.st_mode)) {
    copy.unread = "not a regular file";
    return copy;
  }
  auto bytes = core::ReadFileData(file);
  if (!bytes) {
    copy.unread = bytes.error().message();
    return copy;
  }
  copy.read = true;
  copy.bytes = std::move(*bytes);
  // Drops the file type bits and keeps permissions, set-id and sticky bits: 0100640 becomes 0640.
  // `PutBack` compares and applies the mode in this same form.
  copy.mode = st.st_mode & 07777;
  copy.uid = st.st_uid;
  copy.gid = st.st_gid;
  return copy;
}

// Writes a kept file back when its bytes, mode or owner differ from what was kept.
void RunUndo::PutBack(const fs::path& file, const FileCopy& copy,
                      std::vector<std::string>& failures) {
  // Without content there is nothing to write back, so the path stays as it is and no failure is
  // added.
  if (!copy.read) return;
  if (copy.link) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(file, ec)) &&
        fs::read_symlink(file, ec).string() == copy.bytes && !ec)
      return;
    // Whatever took the link's place must go first, because `symlink` fails on an existing name.
    // Errors of this step and of creating the folders are not checked here; they show up as the
    // failure of `symlink` below.
    if (Exists(file)) fs::remove_all(file, ec);
    fs::create_directories(file.parent_path(), ec);
    if (::symlink(copy.bytes.c_str(), file.c_str()) != 0) {
      Failed(failures, file, std::generic_category().message(errno));
      return;
    }
    // Changes the owner of the link, not of its target. Giving a file to another owner generally
    // needs root, so other accounts skip it.
    if (::geteuid() == 0) (void)::lchown(file.c_str(), copy.uid, copy.gid);
    return;
  }
  struct stat st {};
  const bool regular = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    // A file that already matches in bytes, mode and owner is not written at all, so restoring
    // twice does no extra work.
    auto now = core::ReadFileData(file);
    if (now && *now == copy.bytes && (st.st_mode & 07777) == copy.mode && st.st_uid == copy.uid &&
        st.st_gid == copy.gid)
      return;
  } else if (Exists(file)) {
    // A link or folder now stands where the regular file was. It is removed so that the write
    // below neither meets a folder nor goes through a link.
    std::error_code ec;
    fs::remove_all(file, ec);
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (auto written = core::WriteFileData(file, copy.bytes, core::WriteMode::Overwrite);
      !written) {
    Failed(failures, file, written.error().message());
    return;
  }
  // The owner first: a change of owner may clear the set-id bits of the mode.
  if (::lchown(file.c_str(), copy.uid, copy.gid) != 0 && ::geteuid() == 0)
    Failed(failures, file, std::generic_category().message(errno));
  if (::chmod(file.c_str(), copy.mode) != 0)
    Failed(failures, file, std::generic_category().message(errno));
}

// Reports the first matching record whose content could not be read. Folder and absence-only
// records, and files that did not exist, carry no content and are passed over.
std::string RunUndo::WhyNotKept(const fs::path& file) const {
  std::error_code ec;
  // The resolved name also finds the second record that `KeepFileOrAbsence` adds for a link's
  // target, so an unreadable target is reported under the link's name. If resolving fails, only
  // the name as given is compared.
  const fs::path named = fs::weakly_canonical(file, ec);
  for (const Kept& kept : kept_) {
    if (kept.folder || kept.absence_only || !kept.existed) continue;
    if (kept.path != file && (ec || kept.path != named)) continue;
    if (!kept.file.read) return kept.file.unread.empty() ? "not kept" : kept.file.unread;
  }
  return {};
}

void RunUndo::KeepFile(const fs::path& file) { KeepFileOrAbsence(file, false); }

void RunUndo::KeepAbsence(const fs::path& file) { KeepFileOrAbsence(file, true); }

// Appends one record, or two when `file` is a link that resolves to another path. An existing file
// with `absence_only` set gets no copy, so its content is never read.
void RunUndo::KeepFileOrAbsence(const fs::path& file, bool absence_only) {
  Kept kept;
  kept.path = file;
  kept.absence_only = absence_only;
  kept.existed = Exists(file);
  if (!kept.existed)
    kept.missing_parents = MissingParents(file);
  else if (!absence_only)
    kept.file = Copy(file);
  // Read before `kept` is moved from. It is false for absent and absence-only records, which
  // therefore end here.
  const bool link = kept.file.link;
  kept_.push_back(std::move(kept));
  if (!link) return;
  // A write may follow the link: the file it names is kept as well (put back before the link).
  std::error_code ec;
  const fs::path named = fs::weakly_canonical(file, ec);
  if (ec || named == file) return;
  Kept target;
  target.path = named;
  target.existed = Exists(named);
  if (!target.existed)
    target.missing_parents = MissingParents(named);
  else
    target.file = Copy(named);
  kept_.push_back(std::move(target));
}

// A folder that is absent is recorded like an absent file: restoring removes it whole, together
// with the parents created for it.
void RunUndo::KeepFolder(const fs::path& folder) {
  Kept kept;
  kept.path = folder;
  kept.folder = true;
  kept.existed = Exists(folder);
  if (!kept.existed) {
    kept.missing_parents = MissingParents(folder);
    kept_.push_back(std::move(kept));
    return;
  }
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // Entries of every type are listed, sockets and pipes too, although only files and links are
    // copied. `RestoreOne` deletes what is not in this set, so an entry left out would be taken
    // for one the run added.
    kept.entries.insert(path);
    std::error_code type_ec;
    // The link test comes first because the other two follow links: a link to a folder would
    // otherwise land in `folders` and lose its target.
    if (it->is_symlink(type_ec) || it->is_regular_file(type_ec))
      kept.files[path] = Copy(path);
    else if (it->is_directory(type_ec))
      kept.folders.insert(path);
  }
  kept_.push_back(std::move(kept));
}

// Absence is tested before `absence_only`: a path that was not there is removed whichever Keep
// recorded it, while an existing one kept only for absence has no content to put back.
void RunUndo::RestoreOne(const Kept& kept, std::vector<std::string>& failures) const {
  if (!kept.existed) {
    if (Exists(kept.path)) RemoveCreated(kept.path, failures);
    RemoveCreatedParents(kept.missing_parents);
    return;
  }
  if (kept.absence_only) return;
  if (!kept.folder) {
    PutBack(kept.path, kept.file, failures);
    return;
  }
  // What the run added below the folder goes (the deepest first), then what it changed comes
  // back.
  std::vector<fs::path> added;
  std::error_code ec;
  fs::recursive_directory_iterator it(kept.path, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!kept.entries.contains(it->path())) {
      // Paths are collected first and deleted after the walk, so the iterator never runs over a
      // tree that is changing. An added folder is deleted whole, so its content is not visited:
      // for new/ and new/k only new/ is listed.
      added.push_back(it->path());
      it.disable_recursion_pending();
    }
  std::sort(added.rbegin(), added.rend());
  for (const fs::path& path : added) RemoveCreated(path, failures);
  // The set is sorted, so a parent comes before its children. This brings back folders that were
  // empty, which writing the files alone would not recreate.
  for (const fs::path& folder : kept.folders) {
    std::error_code dir_ec;
    if (!Exists(folder)) fs::create_directories(folder, dir_ec);
  }
  for (const auto& [path, copy] : kept.files) PutBack(path, copy, failures);
}

// When a path was kept twice, the older state is written last and wins: kept as A, changed to B,
// kept again, it ends as A. A failure does not stop the remaining records.
std::vector<std::string> RunUndo::Restore() const {
  std::vector<std::string> failures;
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) RestoreOne(*kept, failures);
  return failures;
}

// The record's JSON: file bytes and link targets as hexadecimal text (keys and secrets are
// binary), paths as they are.
struct UndoRecordCodec {
  // `Read` demands both values exactly, so a record with another label or version number is
  // refused by `Load`.
  static constexpr std::string_view kWhat = "brd7-migrate undo record";
  static constexpr std::int64_t kVersion = 1;

  static std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // The unsigned type matters: a byte above 127 held in a signed char would shift to a negative
    // index. 0xA5 gives 10 and 5, hence "a5".
    for (unsigned char c : bytes) {
      text.push_back(kDigits[c >> 4]);
      text.push_back(kDigits[c & 15]);
    }
    return text;
  }
  // Accepts only the lowercase digits that `Hex` writes; anything else gives -1 and makes `Unhex`
  // fail.
  static int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  // Reverses `Hex`: "a5" gives 10 * 16 + 5 = 165. Empty text is valid and gives no bytes, as an
  // empty file needs; an odd length or a foreign character gives nothing.
  static std::optional<std::string> Unhex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const int high = Digit(text[i]);
      const int low = Digit(text[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
  }

  static json::array Paths(const auto& paths) {
    json::array out;
    for (const fs::path& p : paths) out.emplace_back(p.string());
    return out;
  }
  // `unread` is left out, so after loading `WhyNotKept` can only answer "not kept" for such a
  // file.
  static json::object Write(const RunUndo::FileCopy& copy) {
    return {{"read", copy.read},        {"link", copy.link},
            {"bytes", Hex(copy.bytes)}, {"mode", static_cast<std::int64_t>(copy.mode)},
            {"uid", static_cast<std::int64_t>(copy.uid)},
            {"gid", static_cast<std::int64_t>(copy.gid)}};
  }
  // The member names must match those in the `Kept` reader below, which refuses a record lacking
  // one of them.
  static json::object Write(const RunUndo::Kept& kept) {
    json::array files;
    for (const auto& [path, copy] : kept.files)
      files.emplace_back(json::object{{"path", path.string()}, {"copy", Write(copy)}});
    return {{"path", kept.path.string()},
            {"folder", kept.folder},
            {"existed", kept.existed},
            {"absence_only", kept.absence_only},
            {"missing_parents", Paths(kept.missing_parents)},
            {"file", Write(kept.file)},
            {"files", std::move(files)},
            {"entries", Paths(kept.entries)},
            {"folders", Paths(kept.folders)}};
  }
  static std::string Write(const RunUndo& undo) {
    json::array kept;
    for (const RunUndo::Kept& k : undo.kept_) kept.emplace_back(Write(k));
    return json::serialize(json::object{{"what", kWhat},
                                        {"version", kVersion},
                                        {"pid", undo.pid_},
                                        {"started", undo.started_},
                                        {"kept", std::move(kept)}});
  }

  // Each reader fails (false) on a member that is missing or of another type: a record that
  // is not whole is never half applied.
  static bool Read(const json::value& v, bool& out) {
    if (!v.is_bool()) return false;
    out = v.get_bool();
    return true;
  }
  static bool Read(const json::value& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get_string();
    return true;
  }
  static bool Read(const json::value& v, std::int64_t& out) {
    // A fraction, an exponent form or a number beyond the signed 64-bit range is parsed as another
    // kind and refused.
    if (!v.is_int64()) return false;
    out = v.get_int64();
    return true;
  }
  static bool Read(const json::value& v, fs::path& out) {
    std::string text;
    if (!Read(v, text) || text.empty()) return false;
    out = text;
    return true;
  }
  template <class T>
  static bool Member(const json::object& o, std::string_view key, T& out) {
    const json::value* v = o.if_contains(key);
    return v != nullptr && Read(*v, out);
  }
  // The callback lets one reader fill both the vector, whose order matters, and the sets. An empty
  // array is valid, a missing one is not.
  template <class Add>
  static bool PathList(const json::object& o, std::string_view key, Add add) {
    const json::value* v = o.if_contains(key);
    if (v == nullptr || !v->is_array()) return false;
    for (const json::value& item : v->get_array()) {
      fs::path p;
      if (!Read(item, p)) return false;
      add(std::move(p));
    }
    return true;
  }
  static bool Read(const json::value& v, RunUndo::FileCopy& copy) {
    if (!v.is_object()) return false;
    const json::object& o = v.get_object();
    std::string hex;
    std::int64_t mode = 0, uid = 0, gid = 0;
    if (!Member(o, "read", copy.read) || !Member(o, "link", copy.link) ||
        !Member(o, "bytes", hex) || !Member(o, "mode", mode) || !Member(o, "uid", uid) ||
        !Member(o, "gid", gid))
      return false;
    auto bytes = Unhex(hex);
    if (!bytes) return false;
    copy.bytes = std::move(*bytes);
    // The mask keeps bits other than permissions, set-id and sticky from reaching `chmod`,
    // whatever number the record holds.
    copy.mode = static_cast<mode_t>(mode & 07777);
    copy.uid = static_cast<uid_t>(uid);
    copy.gid = static_cast<gid_t>(gid);
    return true;
  }
  static bool Read(const json::value& v, RunUndo::Kept& kept) {
    if (!v.is_object()) return false;
    const json::object& o = v.get_object();
    // "file" is required even for folders and absent paths, where it holds a default copy. Its
    // presence is tested first because `at` throws on a missing key.
    if (!Member(o, "path", kept.path) || !Member(o, "folder", kept.folder) ||
        !Member(o, "existed", kept.existed) || !Member(o, "absence_only", kept.absence_only) ||
        !o.contains("file") || !Read(o.at("file"), kept.file))
      return false;
    if (!PathList(o, "missing_parents",
                  [&](fs::path p) { kept.missing_parents.push_back(std::move(p)); }) ||
        !PathList(o, "entries", [&](fs::path p) { kept.entries.insert(std::move(p)); }) ||
        !PathList(o, "folders", [&](fs::path p) { kept.folders.insert(std::move(p)); }))
      return false;
    const json::value* files = o.if_contains("files");
    if (files == nullptr || !files->is_array()) return false;
    for (const json::value& f : files->get_array()) {
      if (!f.is_object()) return false;
      fs::path path;
      RunUndo::FileCopy copy;
      if (!Member(f.get_object(), "path", path) || !f.get_object().contains("copy") ||
          !Read(f.get_object().at("copy"), copy))
        return false;
      kept.files[path] = std::move(copy);
    }
    return true;
  }
  // May leave `undo` partly filled when it fails; `Load` then returns an error and drops the
  // object.
  static bool Read(const json::value& v, RunUndo& undo) {
    if (!v.is_object()) return false;
    const json::object& o = v.get_object();
    std::string what;
    std::int64_t version = 0, pid = 0;
    if (!Member(o, "what", what) || what != kWhat || !Member(o, "version", version) ||
        version != kVersion || !Member(o, "pid", pid) || !Member(o, "started", undo.started_))
      return false;
    undo.pid_ = static_cast<int>(pid);
    const json::value* kept = o.if_contains("kept");
    if (kept == nullptr || !kept->is_array()) return false;
    for (const json::value& k : kept->get_array()) {
      RunUndo::Kept one;
      if (!Read(k, one)) return false;
      undo.kept_.push_back(std::move(one));
    }
    return true;
  }
};

boost::system::result<RunUndo> RunUndo::Load(const fs::path& record) {
  // The record says which files to write where: only one that this account wrote itself and
  // kept to itself is taken (the data folder's group may put anything into the folder).
  struct stat st {};
  // `lstat` makes a link at the record's name fail the regular file test. In the mode test 0600 &
  // 077 is 0 and passes, while 0640 & 077 is 040 and is refused.
  if (::lstat(record.c_str(), &st) != 0) return error_code(errno, boost::system::system_category());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return error_code(EPERM, boost::system::generic_category());
  // The record holds no more than the few small folders it keeps; a larger file is no record.
  constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{256} << 20;
  // The limit is 256 * 1048576 = 268435456 bytes of JSON. Hexadecimal text doubles each byte, so
  // the kept content is less than half of that.
  auto text = core::ReadFileData(record, 0, kMaxRecordBytes);
  if (!text) return text.error();
  json::parse_options options;
  options.allow_invalid_utf8 = true;  // paths are bytes
  error_code ec;
  const json::value parsed = json::parse(*text, ec, {}, options);
  RunUndo undo(record);
  if (ec || !UndoRecordCodec::Read(parsed, undo))
    return error_code(EBADMSG, boost::system::generic_category());
  // Without this, `Discard` would report success and leave the loaded record on disk after its
  // content was put back.
  undo.saved_ = true;
  return undo;
}

error_code RunUndo::Save() {
  // Set at the first save only, so later saves, and saves of a loaded record, still name the run
  // that began it. The time is cut to whole seconds because `%S` would otherwise print a fraction.
  if (pid_ == 0) {
    pid_ = static_cast<int>(::getpid());
    started_ = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                                std::chrono::floor<std::chrono::seconds>(
                                    std::chrono::system_clock::now()));
  }
  // Written whole beside its name, synced, then renamed over it and the folder synced: a kill
  // leaves the record before or after, never half of it.
  auto written = core::WriteFileData(record_, UndoRecordCodec::Write(*this),
                                     core::WriteMode::Overwrite, platform::FileAccess::Private);
  if (!written) return written.error();
  saved_ = true;
  return {};
}

error_code RunUndo::Discard() const {
  if (!saved_) return {};
  std::error_code ec;
  // `remove` returns false without an error when the file is already gone, which counts as done.
  if (!fs::remove(record_, ec) && ec) return error_code(ec.value(), boost::system::system_category());
  const fs::path folder = record_.parent_path();
  // A removal is durable only once the folder is synced. After a power loss the record could
  // otherwise reappear, and the next run would undo a completed one.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_code(errno, boost::system::system_category());
  const platform::UniqueFd owned(fd);
  if (::fsync(fd) != 0) return error_code(errno, boost::system::system_category());
  return {};
}

}  // namespace brd6
