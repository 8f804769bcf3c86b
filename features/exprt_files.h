#pragma once
// feature::ExprtFiles: the exporter of file-writing features ("WF"). For every message it builds
// a relative path from its sub-folder and file-name templates (each rendered component made a
// safe file name), appends the rendered output parts to that file under `dir`, keeps up to
// max_open_files files open, closes idle ones at the flush, rotates a file into numbered
// successors at max_file_size and starts every new file with the header.
//
// Rules: (1) every component of a built path is a sanitized name (never empty, ".", ".." or
// holding a separator), so no path leaves `dir`; (2) a message's text is rendered afresh by
// every Process call and only added to its file's buffer once it is known to fit, so a retry
// after a failed open or write writes it once; (3) the texts of accepted messages wait in their
// file's buffer (at most kWriteBufferBytes before a write) and every Flush writes all buffers
// before it syncs: the feature commits only after a Flush, so a committed message is on disk,
// and bytes that could not be written stay buffered for the next Flush; (4) every successful
// Flush is a commit point: an exporter destroyed with bytes written after the last one (a
// write that failed part-way, then a stop before the destination recovered) cuts each file it
// wrote back to its size at that point (one it made after that point is removed), since the feature hands those messages over again at
// its next start; (5) Process and Flush run on the feature's worker thread only; the exporter
// has no lock; (6) before every Flush writes a file, it checks that the open file is still the
// file at its path: one that was removed, renamed or replaced is opened again at the path, and
// the bytes written to the old one since the previous check go into the new one, followed by
// the buffer, so that under steady traffic nothing keeps going to a file no one can read; one
// cut in place (a rotation that copies the file, then truncates it) gets again what was written
// to it in the last kCutHistoryTicks (at least since the check before): a line written between
// the copy and the cut is then in the copy or the file, never lost.

#include <optional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/fwd.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "features/start_refusal.h"
#include "features/feature_files_exporter_cfg.h"
#include "features/multipart_formatter.h"
#include "platform/file.h"

namespace syslog {
class Enclosure;
class Printer;
}  // namespace syslog

namespace feature {

enum class ExprtFilesErr {
  BlankDir = 1,        // "Destination directory is blank."
  BlankFilename = 2,   // "Filename template is blank."
  NoFormatters = 3,    // "No message formatters."
  InvalidFilter = 4,   // "Invalid filter."
  NameTooLong = 5,     // "File or folder name is longer than 255 bytes."
};

// The longest file or folder name (one path component) the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// Buffered bytes of one open file that make the next message write them out first.
inline constexpr std::size_t kWriteBufferBytes = 64 * 1024;
// How far back the bytes written to a file that was cut in place are written again: 2 s in
// 100-ns units (a rotation that copies and truncates takes some tens of milliseconds for a
// file of a few megabytes), and at most this many bytes of them.
inline constexpr std::int64_t kCutHistoryTicks = 20'000'000;
inline constexpr std::size_t kCutHistoryBytes = 16 * 1024 * 1024;

// Category "WF".
const boost::system::error_category& ExprtFilesErrCat() noexcept;

inline boost::system::error_code make_error_code(ExprtFilesErr e) noexcept {
  return {static_cast<int>(e), ExprtFilesErrCat()};
}

// One rendered text made a file or folder name: control bytes, 0x7F and "*/:<>?\| become "_",
// surrounding spaces and trailing dots go, every ".." is removed, a reserved device name gets a
// "_" in front, and an empty result is "_".
std::string SanitizeFileName(std::string_view text);
// "CON", "PRN", "AUX", "NUL", "COM1".."COM9", "LPT1".."LPT9" (any case) before the first ".".
bool IsReservedDeviceName(std::string_view name);
// The header as written: line breaks made `line_endings` ("\r\n") or "\n", ending in
// `line_endings`; an empty text stays empty.
std::string NormalizeLineEndings(std::string_view text, std::string_view line_endings);

class ExprtFiles {
 public:
  struct OpenFileEntry {
    platform::UniqueFd file;
    std::int64_t last_write = 0;  // 100-ns units since 1970 of the open or the last write
    std::uint64_t size = 0;       // bytes in the file, header included
    std::int32_t rotation = 0;    // number of the rotated file in use
    std::string buffer;           // accepted text not yet written (counted in size)
    std::filesystem::path path;   // the file
    std::uint64_t committed = 0;  // bytes in the file at the last successful Flush (or open)
    bool created = false;         // made by this exporter after the last successful Flush
    // Bytes in the file when it was last found to be the file at its path (see FollowPath).
    std::uint64_t checked = 0;
    // The bytes last written to the file, from the latest check at least kCutHistoryTicks old
    // on (at most kCutHistoryBytes): what a file cut in place gets again (see FollowPath).
    std::string recent;
    // The checks that `recent` reaches back to: when each was made and the length of `recent`
    // then, oldest first.
    std::vector<std::pair<std::int64_t, std::size_t>> recent_checks;

    // Bytes in the file now: what was accepted less what waits in the buffer.
    std::uint64_t Written() const { return size - buffer.size(); }
  };
  struct FileChoice {
    std::string name;
    std::int32_t number = 0;
  };

  ExprtFiles();
  ~ExprtFiles();
  ExprtFiles(const ExprtFiles&) = delete;
  ExprtFiles& operator=(const ExprtFiles&) = delete;

  // Reads the settings and compiles the templates against `enclosure`; creates `dir`. Errors:
  // ExprtFilesErr 1-4, or the system error of creating `dir`. A template that cannot be
  // compiled may throw (the feature fails its start then).
  boost::system::error_code Init(const boost::json::value& exp, syslog::Enclosure& enclosure);
  // What the start refuses of `cfg` before compiling anything; Init fails with it first.
  static std::optional<StartRefusal> StartRefusalOf(const FilesExporterCfg& cfg);
  // Appends the output of the enclosure's message to its file; always true on success.
  boost::system::result<bool> Process();
  // Writes every file's buffer, then closes the files idle for `idle_timeout_s` seconds and
  // syncs the others; stops at the first failed write or sync.
  boost::system::result<void> Flush(std::int64_t idle_timeout_s);
  // The feature's flush step after every pass: Flush with the configured idle time-out.
  boost::system::result<void> Flush() { return Flush(cfg_.idle_timeout); }

  // The relative path of the current message (sanitized components).
  std::filesystem::path BuildPath();
  // The same as text, components joined by "/".
  std::string BuildRelative();
  // Opens (or continues, for rotation -1) the file of `relative` and registers it.
  boost::system::result<OpenFileEntry*> OpenFile(const std::string& relative,
                                                 std::int32_t rotation);
  // The highest-numbered existing file of `relative`, or the name a new one gets.
  FileChoice FindLastRotation(const std::filesystem::path& relative) const;
  // Opens `path` for appending: the file and its size.
  static boost::system::result<std::pair<platform::UniqueFd, std::uint64_t>> OpenForAppend(
      const std::filesystem::path& path);

  const FilesExporterCfg& Config() const { return cfg_; }

  // The text of the last Process error when there is more to say than its code (the name that
  // is too long); empty after a Process that succeeded. The feature shows and logs it.
  std::string error_text;
  std::size_t OpenCount() const { return open_.size(); }

 private:
  // A rendered component and the name it makes, for component `slot` (0: the file name,
  // 1 on: the sub-folders).
  struct NameCacheEntry {
    std::string rendered;
    std::string name;
    bool valid = false;
  };

  // The sanitized name of `rendered` in component `slot`, computed again only when the text
  // differs from that component's last one.
  const std::string& CachedComponent(std::size_t slot, std::string rendered);
  void CloseFile(const std::string& relative);
  // Removes an open file; one with bytes written after the last Flush is remembered for the
  // cut back at destruction.
  std::unordered_map<std::string, OpenFileEntry>::iterator Forget(
      std::unordered_map<std::string, OpenFileEntry>::iterator it);
  // Rule 6 for one open file: nothing when it is still the file at its path; else the bytes
  // written to it since the last check are read back, the file at the path is opened (made,
  // with the header, when missing) and those bytes go in front of the buffer, with a log line.
  boost::system::result<void> FollowPath(OpenFileEntry& entry);
  // Writes the entry's buffer; on failure what was not written stays in it.
  static boost::system::result<void> WriteOut(OpenFileEntry& entry);
  std::string NumberedName(const std::string& stem, const std::string& ext,
                           std::int64_t number) const;

  FilesExporterCfg cfg_;
  std::string header_;
  std::unordered_map<std::string, OpenFileEntry> open_;
  // Files closed since the last successful Flush with bytes written after it: their size then,
  // and whether they were made after it.
  std::unordered_map<std::string, std::pair<std::uint64_t, bool>> closed_uncommitted_;
  std::unique_ptr<syslog::Printer> filename_printer_;
  std::vector<Formatter> formatters_;
  std::vector<syslog::Printer> subdir_printers_;
  std::string pending_;
  std::vector<NameCacheEntry> name_cache_;
};

}  // namespace feature

template <>
struct boost::system::is_error_code_enum<feature::ExprtFilesErr> : std::true_type {};
