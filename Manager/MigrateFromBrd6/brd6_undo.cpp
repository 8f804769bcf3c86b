#include "Manager/MigrateFromBrd6/brd6_undo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"

namespace brd6 {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCannotPutBack = "ERROR: Cannot put back {}. {}";

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The folders above `path` that do not exist, nearest first.
std::vector<fs::path> MissingParents(const fs::path& path) {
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
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec)
    Failed(failures, path, ec.message());
  else if (Exists(path))
    Failed(failures, path, "it is still there");
}

// Removes the folders created above a path that was not there, as far as they are empty.
void RemoveCreatedParents(const std::vector<fs::path>& parents) {
  for (const fs::path& parent : parents) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(parent, ec)) || !fs::is_empty(parent, ec) || ec)
      return;
    fs::remove(parent, ec);
  }
}

}  // namespace

RunUndo::FileCopy RunUndo::Copy(const fs::path& file) {
  FileCopy copy;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return copy;
  auto bytes = core::ReadFileData(file);
  if (!bytes) return copy;
  copy.read = true;
  copy.bytes = std::move(*bytes);
  copy.mode = st.st_mode & 07777;
  copy.uid = st.st_uid;
  copy.gid = st.st_gid;
  return copy;
}

// Writes a kept file back when its bytes, mode or owner differ from what was kept.
void RunUndo::PutBack(const fs::path& file, const FileCopy& copy,
                      std::vector<std::string>& failures) {
  if (!copy.read) return;
  struct stat st {};
  const bool regular = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    auto now = core::ReadFileData(file);
    if (now && *now == copy.bytes && (st.st_mode & 07777) == copy.mode && st.st_uid == copy.uid &&
        st.st_gid == copy.gid)
      return;
  } else if (Exists(file)) {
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

void RunUndo::KeepFile(const fs::path& file) { KeepFileOrAbsence(file, false); }

void RunUndo::KeepAbsence(const fs::path& file) { KeepFileOrAbsence(file, true); }

void RunUndo::KeepFileOrAbsence(const fs::path& file, bool absence_only) {
  Kept kept;
  kept.path = file;
  kept.absence_only = absence_only;
  kept.existed = Exists(file);
  if (!kept.existed)
    kept.missing_parents = MissingParents(file);
  else if (!absence_only)
    kept.file = Copy(file);
  kept_.push_back(std::move(kept));
}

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
    kept.entries.insert(path);
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) continue;
    if (it->is_regular_file(type_ec))
      kept.files[path] = Copy(path);
    else if (it->is_directory(type_ec))
      kept.folders.insert(path);
  }
  kept_.push_back(std::move(kept));
}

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
      added.push_back(it->path());
      it.disable_recursion_pending();
    }
  std::sort(added.rbegin(), added.rend());
  for (const fs::path& path : added) RemoveCreated(path, failures);
  for (const fs::path& folder : kept.folders) {
    std::error_code dir_ec;
    if (!Exists(folder)) fs::create_directories(folder, dir_ec);
  }
  for (const auto& [path, copy] : kept.files) PutBack(path, copy, failures);
}

std::vector<std::string> RunUndo::Restore() const {
  std::vector<std::string> failures;
  for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) RestoreOne(*kept, failures);
  return failures;
}

}  // namespace brd6
