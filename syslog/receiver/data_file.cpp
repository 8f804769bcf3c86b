/*
 * Loads a text file into the derived class and loads it again when it changes. Open remembers the
 * path and calls Load, which empties the object, reads the file and passes each normalised line to
 * ParseLine. Refresh compares the file's current Stamp with the one kept from the last load and
 * calls Load only when they differ.
 */
#include "syslog/receiver/data_file.h"


#include <spdlog/spdlog.h>

#include "core/files.h"
#include "core/text.h"

namespace hvxcpp {
namespace fs = std::filesystem;
using boost::system::error_code;

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
}  // namespace

DataFile::DataFile(std::string owner, std::string content)
    : owner_(std::move(owner)), content_(std::move(content)) {}

void DataFile::Open(const fs::path& path, std::chrono::seconds refresh_interval) {
  path_ = path;
  refresh_interval_ = refresh_interval;
  Load();
}

std::string DataFile::NormaliseLine(std::string_view line) {
  if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
    line = line.substr(0, hash);
  std::string out;
  out.reserve(line.size());
  bool gap = false;
  for (const char c : line) {
    if (IsBlank(c)) {
      // A run of blanks is only noted here and written as one space once another character
      // follows, so runs at either end vanish: "\t a \t b # x" gives "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

DataFile::Stamp DataFile::ReadStamp(error_code& ec) const {
  std::error_code sec;
  Stamp stamp;
  stamp.modified = fs::last_write_time(path_, sec);
  if (!sec) stamp.size = fs::file_size(path_, sec);
  if (sec) {
    ec.assign(sec.value(), boost::system::system_category());
    return {};
  }
  ec.clear();
  stamp.available = true;
  return stamp;
}

void DataFile::LogLoadError(const error_code& ec) {
  if (ec == last_error_) return;  // once per distinct error, not at every check
  last_error_ = ec;
  spdlog::error("[Receiver] ({}) Failed to load {} from {}. Error {}: {}", owner_, content_,
                path_.string(), ec.value(), core::ErrorMessage(ec));
}

void DataFile::Load() {
  Clear();
  if (path_.empty()) return;
  error_code stamp_ec;
  // Taken before the read: a write that lands in between leaves an older stamp here, so the next
  // check sees a difference and loads again. Its error is not reported, as the read below reports
  // its own.
  stamp_ = ReadStamp(stamp_ec);
  spdlog::debug("[Receiver] ({}) Loading {} from {}. Refresh interval set to {} seconds.", owner_,
                content_, path_.string(), refresh_interval_.count());
  last_check_ = Clock::now();
  // The read the configuration files use: it never waits, so a FIFO (or a device) put in the
  // file's place is an error here instead of a refresh thread blocked for good.
  auto text = core::ReadFileData(path_);
  if (!text) {
    LogLoadError(text.error());
    return;
  }
  last_error_.clear();
  std::size_t rejected = 0;
  ForEachLine(*text, [&](std::string_view line) {
    const std::string normal = NormaliseLine(line);
    // Lines left empty by normalisation do not count as rejected, and an invalid line does not
    // stop the ones after it.
    if (!normal.empty() && !ParseLine(normal)) ++rejected;
  });
  if (rejected != 0) {
    spdlog::warn("[Receiver] ({}) {} invalid lines have been discarded while loading {} from {}",
                 owner_, rejected, content_, path_.string());
  }
  spdlog::info("[Receiver] ({}) {} {} have been loaded from {}", owner_, Count(), content_,
               path_.string());
}

void DataFile::Refresh(Clock::time_point now) {
  if (path_.empty() || refresh_interval_.count() <= 0) return;
  if (now - last_check_ < refresh_interval_) return;
  // Set before the file is looked at, so a missing file is also checked just once per interval.
  last_check_ = now;
  error_code ec;
  const Stamp stamp = ReadStamp(ec);
  if (ec) {
    // A repeated error needs no second Clear: the entries went when it was first recorded.
    if (ec != last_error_) {
      LogLoadError(ec);
      Clear();
    }
    // The empty stamp has `available` false, so a file that comes back with its old time and size
    // still differs and is loaded.
    stamp_ = {};
    return;
  }
  if (stamp == stamp_) return;
  Load();
}

}  // namespace hvxcpp
