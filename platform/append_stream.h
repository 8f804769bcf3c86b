#pragma once
// An output stream that appends to a file opened close-on-exec, in place of std::ofstream,
// whose files every program we start would inherit (the C library opens them without the
// flag). Same calls as std::ofstream's for appending: open, is_open, close, and the stream's.

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <memory>
#include <ostream>

namespace platform {

class AppendStream : public std::ostream {
 public:
  AppendStream() : std::ostream(nullptr) {}
  ~AppendStream() override { close(); }
  AppendStream(const AppendStream&) = delete;
  AppendStream& operator=(const AppendStream&) = delete;

  // Opens (creating with 0666 less the umask) for appending; on failure the stream is closed
  // and its failbit set.
  void open(const std::filesystem::path& path);
  bool is_open() const { return buffer_ != nullptr; }
  // Flushes and closes; the stream's state is left for the caller to clear.
  void close();

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buffer_;
};

}  // namespace platform
