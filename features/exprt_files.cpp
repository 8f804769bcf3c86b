#include "features/exprt_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>

#include <unistd.h>

#include <cerrno>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "features/feature_files_exporter_cfg_json.h"
#include "syslog/enclosure.h"
#include "syslog/render_limit.h"
#include "syslog/printer.h"

namespace feature {

namespace fs = std::filesystem;
namespace json = boost::json;
using boost::system::error_code;

namespace {

class ExprtFilesErrCatImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "WF"; }
  std::string message(int ev) const override {
    switch (ev) {
      case 1: return "Destination directory is blank.";
      case 2: return "Filename template is blank.";
      case 3: return "No message formatters.";
      case 4: return "Invalid filter.";
      case 5: return "File or folder name is longer than 255 bytes.";
      default: return "";
    }
  }
};

std::int64_t NowTicks() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void TrimSpaces(std::string& s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(s.find_last_not_of(' ') + 1);
  s.erase(0, first);
}

// Stem and extension of a file name: the extension runs from the last "." and is empty when
// there is none or the only one is the first character.
std::pair<std::string, std::string> SplitName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

const boost::system::error_category& ExprtFilesErrCat() noexcept {
  static const ExprtFilesErrCatImpl category;
  return category;
}

bool IsReservedDeviceName(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  auto iequal = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == y;
           });
  };
  for (std::string_view reserved : {"CON", "PRN", "AUX", "NUL"})
    if (iequal(base, reserved)) return true;
  return base.size() == 4 && (iequal(base.substr(0, 3), "COM") || iequal(base.substr(0, 3), "LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

std::string SanitizeFileName(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos)
      c = '_';
  }
  TrimSpaces(s);
  while (!s.empty() && s.back() == '.') s.pop_back();
  TrimSpaces(s);
  for (std::size_t before = std::string::npos; before != s.size();) {
    before = s.size();
    ReplaceAll(s, "..", "");
  }
  if (IsReservedDeviceName(s)) s.insert(0, "_");
  if (s.empty()) s = "_";
  return s;
}

std::string NormalizeLineEndings(std::string_view text, std::string_view line_endings) {
  std::string s(text);
  if (s.empty()) return s;
  ReplaceAll(s, "\r\n", "\n");
  std::replace(s.begin(), s.end(), '\r', '\n');
  if (line_endings == "\r\n") ReplaceAll(s, "\n", "\r\n");
  if (!std::string_view(s).ends_with(line_endings)) s += line_endings;
  return s;
}

ExprtFiles::ExprtFiles() = default;
ExprtFiles::~ExprtFiles() {
  // The feature hands every message after its last commit over again at its next start: bytes
  // of those messages already in a file would be written twice. Each file goes back to its
  // size at the last successful Flush (the commit point); one made after it goes away.
  auto cut_back = [](const fs::path& path, std::uint64_t written, std::uint64_t committed,
                     bool created, const platform::UniqueFd* fd) {
    if (!created && written <= committed) return;
    int failed = 0;
    if (created) {
      failed = ::unlink(path.c_str());
    } else if (fd != nullptr && fd->Get() >= 0) {
      failed = ::ftruncate(fd->Get(), static_cast<off_t>(committed));
    } else {
      failed = ::truncate(path.c_str(), static_cast<off_t>(committed));
    }
    const std::uint64_t extra = written - std::min(written, committed);
    if (failed != 0 && errno == ENOENT) return;  // gone already: nothing to write twice
    if (failed != 0) {
      spdlog::warn(
          "[Files] Cannot remove the {} bytes of uncommitted messages from {}: {}; they will be "
          "written again.",
          extra, path.string(), std::error_code(errno, std::system_category()).message());
    } else {
      spdlog::info(
          "[Files] Removed the {} bytes of uncommitted messages from {}; they are written again "
          "at the next start.",
          extra, path.string());
    }
  };
  for (const auto& [relative, entry] : open_)
    cut_back(entry.path, entry.Written(), entry.committed, entry.created, &entry.file);
  for (const auto& [path, committed] : closed_uncommitted_) {
    std::error_code ec;
    const std::uintmax_t written = fs::file_size(path, ec);
    if (!ec) cut_back(path, written, committed.first, committed.second, nullptr);
  }
}

std::optional<StartRefusal> ExprtFiles::StartRefusalOf(const FilesExporterCfg& cfg) {
  if (cfg.dir.empty()) return StartRefusal{"dir", ExprtFilesErr::BlankDir};
  // The start creates the folder: a part of it that no file system takes fails it.
  for (const fs::path& part : fs::path(cfg.dir))
    if (part.native().size() > kMaxFileNameBytes)
      return StartRefusal{"dir", ExprtFilesErr::NameTooLong};
  if (cfg.filename.empty()) return StartRefusal{"filename", ExprtFilesErr::BlankFilename};
  if (cfg.formatters.empty()) return StartRefusal{"formatters", ExprtFilesErr::NoFormatters};
  return std::nullopt;
}

error_code ExprtFiles::Init(const json::value& exp, syslog::Enclosure& enclosure) {
  cfg_ = json::value_to<FilesExporterCfg>(exp);
  if (auto refusal = StartRefusalOf(cfg_)) return refusal->why;
  std::error_code ec;
  const fs::file_status status = fs::status(cfg_.dir, ec);
  if (ec || !fs::exists(status)) {
    fs::create_directories(cfg_.dir, ec);
    if (ec) return error_code(ec.value(), boost::system::system_category());
  }
  if (cfg_.filename.empty()) return ExprtFilesErr::BlankFilename;
  filename_printer_ = std::make_unique<syslog::Printer>(cfg_.filename, enclosure);
  header_ = NormalizeLineEndings(cfg_.header, cfg_.line_endings);
  if (cfg_.formatters.empty()) return ExprtFilesErr::NoFormatters;
  for (const FmtPart& part : cfg_.formatters) {
    std::string format = part.format;
    if (cfg_.line_endings != "\r\n") ReplaceAll(format, "\r\n", cfg_.line_endings);
    format += cfg_.line_endings;
    auto filter = syslog::FilterExpr::Compile(part.filter, enclosure);
    if (!filter) return ExprtFilesErr::InvalidFilter;
    formatters_.push_back(Formatter{std::move(*filter), syslog::Printer(format, enclosure)});
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = cfg_.subdir.find_first_of("\\/", start);
    const std::string segment = cfg_.subdir.substr(start, end - start);
    if (!segment.empty()) subdir_printers_.emplace_back(segment, enclosure);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  name_cache_.assign(subdir_printers_.size() + 1, NameCacheEntry{});
  return {};
}

namespace {

// A sanitized name, except that "." (left by a text such as ". .") becomes "_": as a folder it
// would merge two levels, as a file name it names the folder itself and no retry could open it.
std::string PathComponent(std::string_view rendered) {
  std::string name = SanitizeFileName(rendered);
  if (name == ".") name = "_";
  return name;
}

}  // namespace

fs::path ExprtFiles::BuildPath() { return fs::path(BuildRelative()); }

const std::string& ExprtFiles::CachedComponent(std::size_t slot, std::string rendered) {
  if (name_cache_.size() <= slot) name_cache_.resize(slot + 1);
  NameCacheEntry& cached = name_cache_[slot];
  if (!cached.valid || cached.rendered != rendered) {
    cached.name = PathComponent(rendered);
    cached.rendered = std::move(rendered);
    cached.valid = true;
  }
  return cached.name;
}

std::string ExprtFiles::BuildRelative() {
  // Joined by hand: no component is empty, "." or ".." or holds a separator, so this is the
  // text the path would give, without splitting it into components for every message. Most
  // messages render the same names as the one before, so each component's last name is kept.
  std::string relative;
  for (std::size_t i = 0; i < subdir_printers_.size(); ++i) {
    relative += CachedComponent(i + 1, subdir_printers_[i].Print());
    relative += '/';
  }
  relative += CachedComponent(0, filename_printer_->Print());
  return relative;
}

boost::system::result<bool> ExprtFiles::Process() {
  error_text.clear();
  const std::string relative = BuildRelative();
  auto found = open_.find(relative);
  OpenFileEntry* entry = nullptr;
  if (found != open_.end()) {
    entry = &found->second;
  } else {
    auto opened = OpenFile(relative, -1);
    if (!opened) return {boost::system::in_place_error, opened.error()};
    entry = *opened;
  }
  // Rendered afresh on every call: a retry after a failed write writes the message once.
  pending_.clear();
  RenderParts(formatters_, pending_);
  // A rendering cut at a bound renders nothing after the cut, the line ending included: the
  // text up to the cut is written as a line of its own, so the next message starts a line.
  if (const syslog::RenderLimit* limit = syslog::RenderLimit::Active();
      limit && limit->Stopped() && !std::string_view(pending_).ends_with(cfg_.line_endings))
    pending_ += cfg_.line_endings;
  if (pending_.empty()) return true;
  if (cfg_.max_file_size != 0 && entry->size >= cfg_.max_file_size) {
    // The full file's own messages go into it before it is left for its successor.
    if (auto written = WriteOut(*entry); !written)
      return {boost::system::in_place_error, written.error()};
    const std::int32_t number = entry->rotation;
    CloseFile(relative);
    auto opened = OpenFile(relative, number + 1);
    if (!opened) return {boost::system::in_place_error, opened.error()};
    entry = *opened;
  }
  // Written out before this message is added: a failure leaves this message out of the
  // buffer, so its retry adds it once.
  if (!entry->buffer.empty() && entry->buffer.size() + pending_.size() > kWriteBufferBytes) {
    if (auto written = WriteOut(*entry); !written)
      return {boost::system::in_place_error, written.error()};
  }
  entry->buffer += pending_;
  entry->last_write = NowTicks();
  entry->size += pending_.size();
  pending_.clear();
  return true;
}

boost::system::result<void> ExprtFiles::FollowPath(OpenFileEntry& entry) {
  auto same = platform::StillAtPath(entry.file, entry.path);
  if (!same) return same.error();
  const std::uint64_t written = entry.Written();
  if (*same) {
    auto on_disk = platform::FileSize(entry.file);
    if (!on_disk) return on_disk.error();
    if (*on_disk < written) {
      // Cut in place (a rotation that copies and truncates): appends continue at its new end,
      // and a cut back at a stop must not lengthen it again. What was written between the copy
      // and the cut is in neither file, and when the copy was made is unknown: everything
      // written in the last moments is written again at the end.
      const std::uint64_t cut = written - *on_disk;
      entry.size -= cut;
      entry.committed = std::min(entry.committed, *on_disk);
      std::string again = std::move(entry.recent);
      entry.recent.clear();
      entry.recent_checks.clear();
      std::size_t lines = 0;
      for (std::size_t at = again.find('\n'); at != std::string::npos;
           at = again.find('\n', at + 1))
        ++lines;
      spdlog::warn(
          "[Files] {} was cut to {} bytes while open; writing continues at its end, and the {} "
          "bytes ({} lines) written to it in the last {} s are written again (those a copy of "
          "the file holds come twice).",
          entry.path.string(), *on_disk, again.size(), lines, kCutHistoryTicks / 10'000'000);
      entry.buffer.insert(0, again);
      entry.size += again.size();
      entry.checked = *on_disk;
      return {};
    }
    entry.checked = written;
    // The history reaches back to the latest check at least kCutHistoryTicks old.
    const std::int64_t now = NowTicks();
    entry.recent_checks.emplace_back(now, entry.recent.size());
    std::size_t keep_from = 0;
    std::size_t drop_checks = 0;
    for (std::size_t i = 0; i < entry.recent_checks.size(); ++i) {
      if (now - entry.recent_checks[i].first < kCutHistoryTicks) break;
      keep_from = entry.recent_checks[i].second;
      drop_checks = i;
    }
    if (entry.recent.size() - keep_from > kCutHistoryBytes)
      keep_from = entry.recent.size() - kCutHistoryBytes;
    if (keep_from > 0) {
      entry.recent.erase(0, keep_from);
      entry.recent_checks.erase(entry.recent_checks.begin(),
                                entry.recent_checks.begin() + static_cast<std::ptrdiff_t>(drop_checks));
      for (auto& check : entry.recent_checks)
        check.second = check.second > keep_from ? check.second - keep_from : 0;
    }
    return {};
  }
  // What went into the old file since the last check may have gone where no one reads it (a
  // removed file) or into a renamed one: it is written again at the path.
  const std::uint64_t from = std::min(entry.checked, written);
  std::string again;
  if (written > from) {
    // The file is open for writing only.
    auto reader = platform::ReopenForReading(entry.file);
    if (!reader) return reader.error();
    auto read = platform::ReadAt(*reader, from, written - from);
    if (!read) return read.error();
    again = std::move(*read);
  }
  // Its folder may have gone with it: made again, as at the start (the open says what fails).
  std::error_code ignored;
  fs::create_directories(entry.path.parent_path(), ignored);
  std::error_code exists_ec;
  const bool created = !fs::exists(entry.path, exists_ec) && !exists_ec;
  auto opened = OpenForAppend(entry.path);
  if (!opened) return opened.error();
  auto& [file, size] = *opened;
  const std::uint64_t committed = size;
  if (size == 0 && !header_.empty()) {
    // A new file starts with the header; one that was read back from the start has it already.
    if (from == 0 && std::string_view(again).starts_with(header_)) again.erase(0, header_.size());
    if (auto header = platform::WriteAll(file, header_); !header) return header.error();
    size = header_.size();
  }
  std::size_t lines = 0;
  for (std::size_t at = again.find('\n'); at != std::string::npos; at = again.find('\n', at + 1))
    ++lines;
  spdlog::warn(
      "[Files] {} was removed, renamed or replaced while open; it is open again at its path, and "
      "the {} bytes ({} lines) written to the old file since the last check are written again "
      "(those the old file still holds come twice).",
      entry.path.string(), again.size(), lines);
  entry.file = std::move(file);
  entry.recent.clear();
  entry.recent_checks.clear();
  entry.buffer.insert(0, again);
  entry.size = size + entry.buffer.size();
  entry.committed = committed;
  entry.created = entry.created || created;
  entry.checked = size;
  return {};
}

boost::system::result<void> ExprtFiles::WriteOut(OpenFileEntry& entry) {
  std::size_t done = 0;
  while (done < entry.buffer.size()) {
    const ssize_t n =
        ::write(entry.file.Get(), entry.buffer.data() + done, entry.buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      entry.buffer.erase(0, done);
      return error_code(err, boost::system::system_category());
    }
    entry.recent.append(entry.buffer, done, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  entry.buffer.clear();
  return {};
}

std::string ExprtFiles::NumberedName(const std::string& stem, const std::string& ext,
                                     std::int64_t number) const {
  return fmt::format("{}-{:03}{}", stem, number, ext);
}

ExprtFiles::FileChoice ExprtFiles::FindLastRotation(const fs::path& relative) const {
  const auto [stem, ext] = SplitName(relative.filename().string());
  FileChoice choice;
  bool taken = false;
  std::error_code ec;
  for (fs::directory_iterator it(cfg_.dir / relative.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Stem and extension match literally; between them only nothing, or one separator and
    // digits: "apple.log" is no rotation of "app.log".
    if (name.size() < stem.size() + ext.size() || !name.starts_with(stem) || !name.ends_with(ext))
      continue;
    const std::string_view middle =
        std::string_view(name).substr(stem.size(), name.size() - stem.size() - ext.size());
    const bool numbered = middle.size() >= 2 &&
                          std::all_of(middle.begin() + 1, middle.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
    if (!middle.empty() && !numbered) continue;
    if (!taken) {
      choice.name = name;
      taken = true;
    }
    if (!numbered) continue;
    std::uint64_t number = 0;
    for (char c : middle.substr(1)) {
      number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(c - '0'),
                                       std::numeric_limits<std::uint32_t>::max());
    }
    const auto capped =
        static_cast<std::int32_t>(std::min<std::uint64_t>(number, std::numeric_limits<std::int32_t>::max() - 1));
    if (capped > choice.number) {
      choice.number = capped;
      choice.name = name;
    }
  }
  if (!taken) {
    choice.name = cfg_.max_file_size != 0 ? NumberedName(stem, ext, 0) : stem + ext;
    choice.number = 0;
  }
  return choice;
}

boost::system::result<std::pair<platform::UniqueFd, std::uint64_t>> ExprtFiles::OpenForAppend(
    const fs::path& path) {
  auto file = platform::OpenFile(path, platform::OpenMode::Append);
  if (!file) return file.error();
  auto size = platform::FileSize(*file);
  if (!size) return size.error();
  return std::make_pair(std::move(*file), *size);
}

boost::system::result<ExprtFiles::OpenFileEntry*> ExprtFiles::OpenFile(const std::string& relative,
                                                                       std::int32_t rotation) {
  const fs::path rel(relative);
  const auto [stem, ext] = SplitName(rel.filename().string());
  const fs::path folder = cfg_.dir / rel.parent_path();
  std::error_code ignored;  // the open below reports a folder that could not be made
  fs::create_directories(folder, ignored);
  FileChoice choice;
  if (rotation == -1) {
    choice = FindLastRotation(rel);
  } else {
    choice = {NumberedName(stem, ext, rotation), rotation};
  }
  // A name the file system refuses fails the same way on every retry: say which one, instead
  // of the bare "File name too long" of the open.
  const auto too_long = [&](const fs::path& name) -> std::optional<boost::system::error_code> {
    for (const fs::path& part : rel.parent_path() / name) {
      const std::string& text = part.native();
      if (text.size() <= kMaxFileNameBytes) continue;
      const std::size_t shown = core::Utf8FloorBoundary(text, 64);  // never half a character
      error_text = fmt::format("File or folder name is longer than {} bytes ({} bytes): {}...",
                               kMaxFileNameBytes, text.size(), text.substr(0, shown));
      return make_error_code(ExprtFilesErr::NameTooLong);
    }
    return std::nullopt;
  };
  if (auto ec = too_long(choice.name)) return *ec;
  fs::path path = folder / choice.name;
  std::error_code exists_ec;
  bool created = !fs::exists(path, exists_ec) && !exists_ec;
  auto opened = OpenForAppend(path);
  if (!opened) return opened.error();
  if (cfg_.max_file_size != 0 && opened->second >= cfg_.max_file_size) {
    opened->first = platform::UniqueFd();
    ++choice.number;
    const std::string next = NumberedName(stem, ext, choice.number);
    if (auto ec = too_long(next)) return *ec;
    path = folder / next;
    created = !fs::exists(path, exists_ec) && !exists_ec;
    opened = OpenForAppend(path);
    if (!opened) return opened.error();
  }
  auto& [file, size] = *opened;
  // The file as it was before this exporter wrote to it: a new file's header belongs to the
  // messages that follow it.
  const std::uint64_t committed = size;
  if (size == 0 && !header_.empty()) {
    if (auto written = platform::WriteAll(file, header_); !written) return written.error();
    size = header_.size();
  }
  if (!open_.empty() && cfg_.max_open_files != 0 && open_.size() >= cfg_.max_open_files) {
    auto oldest = open_.begin();
    for (auto it = open_.begin(); it != open_.end(); ++it)
      if (it->second.last_write < oldest->second.last_write) oldest = it;
    // Its accepted messages are written before it closes; when they cannot be, it stays open
    // and this message fails (and is retried).
    if (auto written = WriteOut(oldest->second); !written) return written.error();
    Forget(oldest);
  }
  OpenFileEntry& entry = open_[relative];
  entry = OpenFileEntry{std::move(file), NowTicks(), size, choice.number, {},
                       path,            committed,  created,  size,          {}, {}};
  return &entry;
}

void ExprtFiles::CloseFile(const std::string& relative) {
  if (auto it = open_.find(relative); it != open_.end()) Forget(it);
}

std::unordered_map<std::string, ExprtFiles::OpenFileEntry>::iterator ExprtFiles::Forget(
    std::unordered_map<std::string, OpenFileEntry>::iterator it) {
  const OpenFileEntry& entry = it->second;
  if (entry.created || entry.Written() > entry.committed)
    closed_uncommitted_.try_emplace(entry.path.string(), entry.committed, entry.created);
  return open_.erase(it);
}

boost::system::result<void> ExprtFiles::Flush(std::int64_t idle_timeout_s) {
  const std::int64_t now = NowTicks();
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t limit = std::clamp(idle_timeout_s, -kMax / kTicksPerSecond,
                                        kMax / kTicksPerSecond) * kTicksPerSecond;
  for (auto it = open_.begin(); it != open_.end();) {
    if (auto followed = FollowPath(it->second); !followed) return followed.error();
    if (auto written = WriteOut(it->second); !written) return written.error();
    // last write + time-out not later than now, without overflowing the sum.
    if (now - it->second.last_write >= limit) {
      it = Forget(it);
      continue;
    }
    if (auto synced = platform::Sync(it->second.file); !synced) return synced.error();
    ++it;
  }
  // Everything is on disk: the feature commits now.
  for (auto& [relative, entry] : open_) {
    entry.committed = entry.size;
    entry.created = false;
  }
  closed_uncommitted_.clear();
  return {};
}

}  // namespace feature
