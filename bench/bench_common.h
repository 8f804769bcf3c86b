#pragma once
// What the storage benchmarks share: the rows they write and the bare-SQLite baseline, i.e. the
// rate SQLite itself reaches with prepared inserts into a file of the hourly-file schema.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/message.h"

namespace strg {
class Index;
}
namespace ui {
class Server;
}

namespace bench {

// 2026-05-07T08:00:00Z: the start of a UTC hour.
inline constexpr std::int64_t kHourStart = 1'778'140'800'000'000;

// An RFC 5424 message without its priority prefix, exactly `bytes` long, varying with `i`
// (16 hosts, 48 ports, a sequence number).
std::string SyslogBody(std::size_t i, std::size_t bytes);

// 1024 messages with texts of `text_bytes`, 16 senders; Row() fills in the rest.
std::vector<strg::Message> MessagePool(std::size_t text_bytes);
// Row `i`: one per microsecond from kHourStart, 8 severities, 16 originators. The strings stay
// in the pool, so building a row costs nothing next to storing it.
strg::Message& Row(std::vector<strg::Message>& pool, std::int64_t i);

// Rows per second of `rows` prepared inserts into a new file `file` built with the exact
// hourly-file schema (without the three secondary indexes when `indexes` is false), WAL and
// synchronous=NORMAL like the writer, 100,000 rows per transaction. Negative after an error,
// which is printed.
double BareSqliteRate(const std::filesystem::path& file, std::vector<strg::Message>& pool,
                      std::int64_t rows, bool indexes);

// Creates a storage in `storage` (zone UTC) with 16 enabled originators "192.0.2.1" to
// "192.0.2.16" on the standard parser, opens `index` on it and writes `rows` rows of Row() with
// 200-byte texts through strg::Writer, one per 3 ms from kHourStart: a million rows span about
// 50 hour files. False after an error, which is printed.
bool FillStorage(const std::filesystem::path& storage, strg::Index& index, std::int64_t rows);

// A new folder under the temporary directory, empty on failure (printed).
std::filesystem::path MakeTempFolder(const char* name);

// The account "bench" with the password kBenchPassword and `role`, in the users database of the
// data folder (BRINDLE_PROGRAMDATA), which is prepared first when it is missing. False after an
// error (printed).
inline constexpr char kBenchPassword[] = "bench-password";
bool AddBenchAccount(const char* role);

// What StartApiServer builds.
struct ApiServerOptions {
  bool https = false;           // with a new self-signed certificate "bench" in the store
  unsigned login_threads = 2;   // as the server's defaults
  std::size_t login_queue = 32;
  std::string local_ip = "127.0.0.1";
};
// A web server on `local_ip`, port 0 (Port() reads it back), with the account "bench" (Admin)
// and GET "general" answering {"version":"7.0.2"}. Null after an error (printed).
std::unique_ptr<ui::Server> StartApiServer(const ApiServerOptions& options);

// This process's resident set size in bytes (VmRSS), 0 when it cannot be read.
std::size_t ResidentBytes();
// CPU seconds this process has used, all threads.
double ProcessCpuSeconds();

}  // namespace bench
