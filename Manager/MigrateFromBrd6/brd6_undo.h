#pragma once
// What a migration run may change in this version's data folder, kept as it was before the run
// so that a run that stops puts it all back and leaves the folders as it found them. Only small
// things are kept whole: configuration files and the secrets, certificate and feature folders
// (the bytes and modes of their regular files, and which folders and entries were there). A file
// the run creates where nothing was (the new storage index) is only removed again. One object
// per run, on the run's thread.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace brd6 {

class RunUndo {
 public:
  // Keeps `file` as it is now: its bytes and mode, or that there is none (it is then removed
  // again, with the folders created for it).
  void KeepFile(const std::filesystem::path& file);
  // Keeps what lies below `folder` now (links are neither followed nor changed).
  void KeepFolder(const std::filesystem::path& folder);
  // Keeps only whether `file` exists: when it does not, it is removed again, as are the folders
  // created for it. For large files the run refuses to replace.
  void KeepAbsence(const std::filesystem::path& file);

  // Puts back everything kept, the latest first. The lines of what could not be put back
  // (empty when all was).
  std::vector<std::string> Restore() const;

 private:
  struct FileCopy {
    bool read = false;  // false: it could not be read, and is left as the run leaves it
    std::string bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
  };
  struct Kept {
    std::filesystem::path path;
    bool folder = false;
    bool existed = false;
    bool absence_only = false;
    // Folders above `path` that did not exist, nearest first.
    std::vector<std::filesystem::path> missing_parents;
    FileCopy file;                                     // a kept file
    std::map<std::filesystem::path, FileCopy> files;   // a kept folder's regular files
    std::set<std::filesystem::path> entries;           // every entry of a kept folder
    std::set<std::filesystem::path> folders;           // its folders
  };

  void KeepFileOrAbsence(const std::filesystem::path& file, bool absence_only);
  static FileCopy Copy(const std::filesystem::path& file);
  static void PutBack(const std::filesystem::path& file, const FileCopy& copy,
                      std::vector<std::string>& failures);
  void RestoreOne(const Kept& kept, std::vector<std::string>& failures) const;

  std::vector<Kept> kept_;
};

}  // namespace brd6
