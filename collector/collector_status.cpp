// The collector's status record: what the status writer puts into collector.status.json and
// the status history, built on the status thread from copies of each part's statistics.

#include <array>
#include <boost/json.hpp>
#include <mutex>
#include <string>

#include "collector/buffer.h"
#include "collector/collector.h"
#include "storage/writer.h"
#include "syslog/receiver/syslog_receiver.h"

namespace core {

namespace json = boost::json;

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Floor division: a buffer time is never rounded into the next second.
std::int64_t TicksToSeconds(std::int64_t ticks) {
  std::int64_t seconds = ticks / kTicksPerSecond;
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds;
}

json::array Counts(const std::array<std::uint64_t, 8>& counts) {
  json::array a;
  a.reserve(counts.size());
  for (const std::uint64_t n : counts) a.emplace_back(n);
  return a;
}

json::object DropsObject(const DropCounters& drops) {
  // The order of the record: registration, content, severity, unknown, disabled, identity.
  static constexpr std::pair<Drop, const char*> kKeys[] = {
      {Drop::RegisterFailed, "x"}, {Drop::Content, "c"},  {Drop::Severity, "s"},
      {Drop::Unknown, "u"},        {Drop::Disabled, "d"}, {Drop::NoIdentity, "i"}};
  json::object o;
  for (const auto& [drop, key] : kKeys) {
    const std::uint64_t count = drops.Get(drop);
    if (count == 0) continue;
    o[key] = count;
    o[std::string(key) + "t"] = drops.LastTime(drop);
  }
  return o;
}

}  // namespace

std::string Collector::CountersText() const { return json::serialize(DropsObject(drops_)); }

std::string Collector::StatusText(std::int64_t seconds) {
  // The listener records come as JSON texts; joined and parsed once so the whole record is
  // serialised in one piece.
  json::array listeners;
  if (receiver_) {
    std::string joined = "[";
    bool first = true;
    for (const syslog::InterfaceInfo& info : receiver_->GetStatus()) {
      if (!first) joined += ',';
      first = false;
      info.AppendJson(joined);
    }
    joined += ']';
    boost::system::error_code ec;
    json::value parsed = json::parse(joined, ec);
    if (!ec && parsed.is_array()) listeners = std::move(parsed.get_array());
  }

  const BufferStats q = buffer_->Status();
  const strg::Writer::Status w = writer_->GetStatus();

  json::object record;
  record["t"] = seconds;
  record["c"] = config_time_.load();
  record["v"] = kVersion;
  record["w"] =
      json::object{{"h", Counts(w.hour)}, {"p", Counts(w.previous)}, {"t", Counts(w.total)}};
  record["d"] = DropsObject(drops_);
  record["q"] = json::object{{"ms", q.capacity},  {"wl", q.warn_level},
                             {"sz", q.queued},    {"pu", q.pushed},
                             {"dr", q.discarded}, {"ld", TicksToSeconds(q.last_discard)},
                             {"er", q.failed},    {"le", TicksToSeconds(q.last_failure)},
                             {"oo", q.stored},    {"ca", q.average_duration_ns}};
  record["i"] = std::move(listeners);
  {
    // Only a start that failed writes it; readers of a running collector never see it.
    std::lock_guard lock(start_failure_mutex_);
    if (!start_failure_.empty()) record["e"] = start_failure_;
  }
  if (const std::int64_t stop = stop_time_.load(); stop != 0) {
    record["p"] = stop;
  } else {
    record["s"] = start_time_.load();
  }
  return json::serialize(record);
}

}  // namespace core
