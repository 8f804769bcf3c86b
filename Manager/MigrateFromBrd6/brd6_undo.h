#pragma once
// What a migration run may change in this version's data folder, kept as it was before the run
// so that a run that stops puts it all back and leaves the folders as it found them. Only small
// things are kept whole: configuration files and the secrets, certificate and feature folders
// (the bytes and modes of their regular files, the links and where they point, and which
// folders and entries were there). A file the run creates where nothing was (the new storage
// index) is only removed again. One object per run, on the run's thread.
//
// The record lives on disk as well (the undo record, owner-only, since it holds the secrets'
// files): saved whole and synced before the change it covers, removed once the run has completed
// or has put everything back. A run that is killed leaves it behind, and the next run (or dry
// run) loads it and puts back what the killed run changed before it goes on.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

namespace brd6 {

class RunUndo {
 public:
  // A record saved to `record` (no file is written before Save).
  explicit RunUndo(std::filesystem::path record) : record_(std::move(record)) {}

  // The record a run left in `record`; an error when it cannot be read or is not such a record.
  static boost::system::result<RunUndo> Load(const std::filesystem::path& record);

  // Keeps `file` as it is now: its bytes and mode (a link: where it points, and the file it
  // names), or that there is none (it is then removed again, with the folders created for it).
  void KeepFile(const std::filesystem::path& file);
  // Keeps what lies below `folder` now (links are kept as links, never followed).
  void KeepFolder(const std::filesystem::path& folder);
  // Keeps only whether `file` exists: when it does not, it is removed again, as are the folders
  // created for it. For large files the run refuses to replace.
  void KeepAbsence(const std::filesystem::path& file);

  // Empty when `file` (and the file a link there names) is kept so that it can be put back;
  // else why not (it could not be read). The run does not replace what it cannot put back.
  std::string WhyNotKept(const std::filesystem::path& file) const;

  // Writes everything kept so far to the record, whole and synced: call it before the change
  // the latest Keep covers.
  boost::system::error_code Save();
  // Removes the record (and syncs its folder): the run completed, or all was put back. Nothing
  // to do when it was never saved.
  boost::system::error_code Discard() const;

  // Puts back everything kept, the latest first. The lines of what could not be put back
  // (empty when all was).
  std::vector<std::string> Restore() const;

  // The process and the time (UTC, ISO 8601) of the run that saved a loaded record.
  int pid() const { return pid_; }
  const std::string& started() const { return started_; }

 private:
  struct FileCopy {
    bool read = false;  // false: it could not be read, and is left as the run leaves it
    std::string unread;  // why it could not be read (not in the record)
    bool link = false;  // a symbolic link pointing to `bytes`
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
    std::map<std::filesystem::path, FileCopy> files;   // a kept folder's regular files and links
    std::set<std::filesystem::path> entries;           // every entry of a kept folder
    std::set<std::filesystem::path> folders;           // its folders
  };
  friend struct UndoRecordCodec;

  void KeepFileOrAbsence(const std::filesystem::path& file, bool absence_only);
  static FileCopy Copy(const std::filesystem::path& file);
  static void PutBack(const std::filesystem::path& file, const FileCopy& copy,
                      std::vector<std::string>& failures);
  void RestoreOne(const Kept& kept, std::vector<std::string>& failures) const;

  std::filesystem::path record_;
  bool saved_ = false;  // the record is on disk (saved, or loaded from there)
  int pid_ = 0;
  std::string started_;
  std::vector<Kept> kept_;
};

}  // namespace brd6
