#include "platform/append_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void AppendStream::open(const std::filesystem::path& path) {
  close();
  int fd;
  do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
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
