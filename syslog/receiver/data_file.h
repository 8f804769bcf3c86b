#pragma once
// A line-oriented text file that administrators edit while the program runs: loaded once,
// parsed line by line by the derived class, and re-read on demand when it has changed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace hvxcpp {

class DataFile {
 public:
  using Clock = std::chrono::steady_clock;

  // `owner` names the file's user in log lines (a listener name), `content` what it holds
  // ("client names").
  DataFile(std::string owner, std::string content);
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Remembers the file and loads it; a refresh interval of 0 never re-reads it. Derived
  // classes take their lock first.
  virtual void Open(const std::filesystem::path& path, std::chrono::seconds refresh_interval);
  virtual std::size_t Count() const = 0;
  virtual void Clear() = 0;
  // Takes one normalised, non-empty line; false when the line is invalid.
  virtual bool ParseLine(std::string_view line) = 0;

  // Re-reads the file when the refresh interval has passed since the last check and its
  // modification time or size changed (it appeared, disappeared or was rewritten). The caller
  // holds the derived object's lock.
  void Refresh(Clock::time_point now = Clock::now());

  // Removes a comment (from the first "#"), the blanks, tabs and CRs around the line, and makes
  // each inner run of them one blank. Shared by every reader of these files.
  static std::string NormaliseLine(std::string_view line);

  // Calls `fn` with every line of `text` (split at LF, the LF left out; a last line without
  // one included).
  template <class Fn>
  static void ForEachLine(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      fn(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

 protected:
  ~DataFile() = default;  // objects are destroyed as their own type

  void Load();
  const std::string& Owner() const { return owner_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  struct Stamp {
    bool available = false;
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp ReadStamp(boost::system::error_code& ec) const;
  void LogLoadError(const boost::system::error_code& ec);

  boost::system::error_code last_error_;
  std::filesystem::path path_;
  Stamp stamp_;
  Clock::time_point last_check_{};
  std::chrono::seconds refresh_interval_{0};
  const std::string owner_;
  const std::string content_;
};

}  // namespace hvxcpp
