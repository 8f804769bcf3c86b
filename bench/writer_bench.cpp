// Writes messages through strg::Writer into a temporary storage folder and prints the rows per
// second, commits included. One message per microsecond from the start of a UTC hour, so every
// row lands in the same hour file.
// Usage: brd_writer_bench [rows]   (default 2000000; the temporary folder is removed)

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "storage/message.h"
#include "storage/writer.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::int64_t rows = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 2'000'000;
  if (rows <= 0) {
    std::fprintf(stderr, "rows must be a positive number\n");
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "brd_writer_bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  int rc = 0;
  {
    strg::Writer writer;
    writer.Open(folder);
    // The start of a UTC hour, so that every row lands in the same file.
    const std::int64_t start = 1'778'140'800'000'000;
    strg::Message m;
    m.from = "192.168.10.20";
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < rows; ++i) {
      m.time = start + i;
      m.severity = static_cast<std::uint8_t>(i % 8);
      m.facility = 16;
      m.originator = 1 + i % 16;
      m.text = "<bench> link state changed on port " + std::to_string(i % 48) + ", sequence " +
               std::to_string(i);
      if (!writer.Write(m)) {
        std::fprintf(stderr, "write %lld failed\n", static_cast<long long>(i));
        rc = 1;
        break;
      }
    }
    writer.Commit(true);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    writer.Close();
    std::printf("%lld rows in %.2f s: %.0f rows/s\n", static_cast<long long>(rows), seconds,
                static_cast<double>(rows) / seconds);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return rc;
}
