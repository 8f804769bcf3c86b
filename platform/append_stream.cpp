#include "platform/append_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

namespace platform {

void AppendStream::open(const std::filesystem::path& path) {
  close();
  // A log file's name is known ahead (a future day's, say): in a folder other accounts may write
  // a link may wait there, and the log must not be written through it.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  if (OthersMayWrite(path.parent_path())) flags |= O_NOFOLLOW;
  int fd = -1;
  if (!CheckPlantedLinks(path)) {
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    setstate(std::ios::failbit);
    return;
  }
  // The buffer owns the descriptor from here and closes it with itself.
  buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(
      fd, std::ios::out | std::ios::app | std::ios::binary);
  rdbuf(buffer_.get());
  clear();
}

void AppendStream::close() {
  if (!buffer_) return;
  buffer_->pubsync();
  rdbuf(nullptr);  // sets badbit, as a closed std::ofstream's failing writes would
  buffer_.reset();
}

}  // namespace platform
