#include "core/log_watcher.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/log_reader.h"
#include "core/text.h"

namespace core {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr char kSubject[] = "Brindle Diagnostic Records";
// The watcher's own complaint about a failed mail: mailing it would fail again and feed the
// next cycle, so a mail outage would produce a new line every cycle for ever.
constexpr std::string_view kOwnMailFailure = "[Main] Failed to send diagnostic email:";

struct LogState {
  std::int64_t file = -1;
  std::uint64_t offset = 0;
};

LogState ReadState(const fs::path& path) {
  LogState s;
  auto v = ReadJsonFile(path);
  if (!v || !v->is_object()) return s;
  const json::object& o = v->get_object();
  if (const json::value* off = o.if_contains("offset")) {
    if (off->is_uint64()) {
      s.offset = off->get_uint64();
    } else if (off->is_int64() && off->get_int64() >= 0) {
      s.offset = static_cast<std::uint64_t>(off->get_int64());
    } else if (off->is_double()) {
      const double d = off->get_double();
      if (d >= 0 && d < 18446744073709551616.0 && d == static_cast<double>(static_cast<std::uint64_t>(d)))
        s.offset = static_cast<std::uint64_t>(d);
    }
  }
  if (const json::value* f = o.if_contains("file"); f && f->is_int64()) s.file = f->get_int64();
  return s;
}

// "yyyy-mm-dd" as yyyymmdd; nullopt for a stem of another form.
std::optional<std::int64_t> ServerLogNumber(const std::string& stem) {
  if (stem.size() != 10 || stem[4] != '-' || stem[7] != '-') return std::nullopt;
  std::int64_t parts[3] = {0, 0, 0};
  const std::pair<int, int> ranges[3] = {{0, 4}, {5, 7}, {8, 10}};
  for (int i = 0; i < 3; ++i) {
    const char* b = stem.data() + ranges[i].first;
    const char* e = stem.data() + ranges[i].second;
    auto [p, ec] = std::from_chars(b, e, parts[i]);
    if (ec != std::errc() || p != e) return std::nullopt;
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

// Leading decimal digits (with a sign) of the stem; 0 when it does not start with them.
std::int64_t CollectorLogNumber(const std::string& stem) {
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), n);
  return ec == std::errc() ? n : 0;
}

using Loader = boost::system::result<std::uint64_t> (*)(std::vector<std::string>&, std::int64_t,
                                                         std::uint64_t);

std::string Collect(const fs::path& folder, bool server, const fs::path& state_path,
                    Loader load, std::string_view label) {
  const LogState saved = ReadState(state_path);
  LogState now = saved;

  std::vector<std::int64_t> numbers;
  fs::path current_path;  // the file of the saved position, when it is still there
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || it->path().extension() != ".log") continue;
      const std::string stem = it->path().stem().string();
      std::optional<std::int64_t> n =
          server ? ServerLogNumber(stem) : std::optional<std::int64_t>(CollectorLogNumber(stem));
      if (n && *n >= now.file) {
        numbers.push_back(*n);
        if (*n == now.file) current_path = it->path();
      }
    }
    if (ec) throw std::system_error(ec, "listing " + folder.string());
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

  std::string result;
  if (now.file == -1) {
    // First positioning: the end of the newest file; nothing is taken.
    if (numbers.empty()) {
      now.file = 0;
    } else {
      now.file = numbers.back();
      std::vector<std::string> ignored;
      if (auto r = load(ignored, now.file, 0)) now.offset = *r;
    }
  } else {
    // A file cut at its size limit (or rewritten) may now be shorter than the saved offset:
    // reading from there would find nothing until the file grew back past it, so its new lines
    // would go unmailed. Such a file is read from its start.
    if (!current_path.empty()) {
      std::error_code size_ec;
      const std::uintmax_t size = fs::file_size(current_path, size_ec);
      if (!size_ec && size < now.offset) now.offset = 0;
    }
    for (std::int64_t n : numbers) {
      std::vector<std::string> lines;
      auto r = load(lines, n, n > now.file ? 0 : now.offset);
      // An unreadable file keeps the position where it is, so it is read again from there
      // next time and no later file is taken before it.
      if (!r) break;
      now.offset = *r;
      now.file = std::max(now.file, n);
      for (const std::string& line : lines) {
        const char level = line.front();
        if (level != 'C' && level != 'E' && level != 'W') continue;
        if (line.find(kOwnMailFailure) != std::string::npos) continue;
        result += line;
        result += "\r\n";
      }
    }
  }
  if (!LogWatcher::SaveState(state_path, now.file, now.offset, saved.file, saved.offset, label))
    return {};
  return result;
}

void LogWatcherError(const std::exception* e) {
  std::string text = e ? ExceptionMessage(*e) : std::string();
  if (text.empty()) {
    spdlog::error("[Main] Log watcher error.");
  } else {
    spdlog::error("[Main] Log watcher error: {}", text);
  }
}

}  // namespace

bool LogWatcher::SaveState(const fs::path& path, std::int64_t file, std::uint64_t offset,
                           std::int64_t prev_file, std::uint64_t prev_offset,
                           std::string_view label) {
  if (file == prev_file && offset == prev_offset) return true;
  json::object o;
  o["offset"] = offset;
  o["file"] = file;
  auto r = WriteFileData(path, json::serialize(o), WriteMode::Overwrite);
  if (r) return true;
  spdlog::error("[Main] Failed to save {} log watcher state ({}). Error: {}", label,
                AnsiToUtf8(path.native()), ErrorMessage(r.error()));
  return false;
}

std::string LogWatcher::CollectServerLines() {
  return Collect(GetServerLogsDir(false), true, GetServerStateDir() / "server_logs.state.json",
                 &logs::LoadServerLog, "server");
}

std::string LogWatcher::CollectCollectorLines() {
  return Collect(GetCollectorLogsDir(true), false,
                 GetServerStateDir() / "collector_logs.state.json", &logs::LoadCollectorLog,
                 "collector");
}

std::string LogWatcher::BuildBody(std::string_view collector_text, std::string_view server_text) {
  const std::string rule = std::string(80, '=') + "\r\n";
  std::string body;
  if (!collector_text.empty()) {
    body += "Syslog Collector Diagnostic Records:\r\n";
    body += rule;
    body += collector_text;
  }
  if (!server_text.empty()) {
    if (!body.empty()) body += "\r\n\r\n";
    body += "Syslog Server Diagnostic Records:\r\n";
    body += rule;
    body += server_text;
  }
  return body;
}

void LogWatcher::Start(MailSender sender, std::string recipients,
                       std::chrono::milliseconds cycle) {
  Stop();
  thread_ = std::jthread([sender = std::move(sender), recipients = std::move(recipients),
                          cycle](std::stop_token stop) {
    spdlog::debug("[Main] Log watcher started.");
    try {
      (void)CollectCollectorLines();
      (void)CollectServerLines();
    } catch (const std::exception& e) {
      LogWatcherError(&e);
    } catch (...) {
      LogWatcherError(nullptr);
    }
    std::mutex m;
    std::condition_variable_any cv;
    for (;;) {
      {
        std::unique_lock lock(m);
        cv.wait_for(lock, stop, cycle, [] { return false; });  // only a stop ends it early
      }
      if (stop.stop_requested()) {
        spdlog::debug("[Main] Log watcher stopped.");
        return;
      }
      try {
        const std::string collector = CollectCollectorLines();
        const std::string server = CollectServerLines();
        const std::string body = BuildBody(collector, server);
        if (body.empty()) continue;
        std::string error = sender ? sender(recipients, kSubject, body) : "no mail sender";
        if (!error.empty()) spdlog::error("[Main] Failed to send diagnostic email: {}", error);
      } catch (const std::exception& e) {
        LogWatcherError(&e);
      } catch (...) {
        LogWatcherError(nullptr);
      }
    }
  });
}

void LogWatcher::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace core
