#include "collector/collector.h"

#include <charconv>
#include <ctime>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "collector/buffer.h"
#include "collector/collector_index.h"
#include "collector/content_filter.h"
#include "collector/core_collector_config_json.h"
#include "collector/dynamic_extractors.h"
#include "collector/raw_message.h"
#include "collector/reverse_resolver.h"
#include "core/core_common.h"
#include "core/log.h"
#include "core/directory_watcher.h"
#include "core/log_cleanup.h"
#include "core/ops_log.h"
#include "core/status_writer.h"
#include "core/text.h"
#include "storage/message.h"
#include "storage/writer.h"
#include "syslog/preprocessor/preprocessor.h"
#include "syslog/receiver/syslog_receiver.h"

namespace core {

namespace {

constexpr std::int64_t kTicksPerHour = 36'000'000'000;

std::int64_t NowSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The sender as text, as address::to_string gives it; IPv4 without inet_ntop, whose printf
// cost more than the rest of turning a queued message into a row.
std::string AddressText(const boost::asio::ip::address& address) {
  if (!address.is_v4()) return address.to_string();
  const auto bytes = address.to_v4().to_bytes();
  char text[16];
  char* out = text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) *out++ = '.';
    out = std::to_chars(out, text + sizeof text, static_cast<unsigned>(bytes[i])).ptr;
  }
  return std::string(text, out);
}

// Who sent a message: the originator id, whether an unknown id may be registered, and whether
// the id is the sender's address (only then is it looked up in reverse).
struct Identity {
  std::string id;
  bool create = false;
  bool from_address = true;
};

// The first extractor rule whose range holds the sender gives the id when it extracts one (or
// must discard); otherwise the id is the sender's address text `from`.
Identity Identify(const RawMessage& message, const DynamicExtractors& extractors,
                  const std::string& from) {
  Identity who;
  who.create = extractors.CreateOriginators();
  if (const DynamicExtractor* rule = extractors.Find(message.sender)) {
    std::string extracted = rule->extract(message.text);
    if (!extracted.empty() || rule->discard) {
      who.id = std::move(extracted);
      who.create = rule->create;
      who.from_address = false;
    }
  }
  if (who.from_address) who.id = from;
  return who;
}

// Fewer new originators in one batch are registered one by one as their messages come up.
constexpr std::size_t kRegisterTogether = 2;

}  // namespace

struct Collector::Rules {
  DynamicExtractors extractors;
  bool resolve_names = true;
  syslog::PreprocessorConfig preprocessor;
};

Collector::Collector()
    : filter_(std::make_unique<ContentFilter>()),
      rules_(std::make_shared<const Rules>()),
      index_(std::make_unique<strg::CollectorIndex>()),
      resolver_(std::make_unique<ReverseResolver>()),
      writer_(std::make_unique<strg::Writer>()),
      buffer_(std::make_unique<Buffer>(
          [this](RawMessage& m) { return StoreMessage(m); }, [this] { OnIdle(); },
          [this](std::span<RawMessage> batch) { PrepareBatch(batch); })),
      status_writer_(std::make_unique<StatusWriter>(
          [this](std::int64_t seconds) { return StatusText(seconds); },
          [this](std::int64_t seconds) { return StatusText(seconds); })) {}

Collector::~Collector() {
  try {
    Stop();
  } catch (const std::exception& e) {
    spdlog::error("[Main] Collector shutdown failed: {}", ExceptionMessage(e));
  } catch (...) {
    spdlog::error("[Main] Collector shutdown failed.");
  }
}

bool Collector::OpenLog(std::int64_t start_seconds) {
  auto sink = std::make_shared<hvxcpp::OpsLog>();
  if (log_sink_) core::RemoveLogSink(log_sink_);
  log_sink_.reset();
  if (sink->Open(GetCollectorLogsDir(true), start_seconds)) {
    core::AddLogSink(sink);
    log_sink_ = std::move(sink);
  }
  spdlog::set_level(spdlog::level::debug);
  spdlog::flush_on(spdlog::level::debug);
  spdlog::set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kLogPattern, spdlog::pattern_time_type::local, std::string("\r\n")));
  return log_sink_ != nullptr;
}

boost::system::result<void> Collector::ApplyLoggingConfig(const boost::json::value& config) {
  auto limits = ReadLoggingLimits(
      config, {hvxcpp::OpsLog::kDefaultMaxBytes, hvxcpp::OpsLog::kDefaultMaxFiles},
      &refused_key_);
  if (!limits) return limits.error();
  if (*limits && log_sink_) {
    hvxcpp::CleanLogOptions options;
    options.keep_newest = true;
    options.open_file = log_sink_->CurrentPath();
    if (auto ec = hvxcpp::CleanLogFolder(log_sink_->Folder(), (*limits)->max_logs_size,
                                         (*limits)->max_file_count, options))
      return ec;
    log_sink_->SetLimits((*limits)->max_logs_size, (*limits)->max_file_count);
  }
  return {};
}

boost::system::result<void> Collector::ApplyCollectorSection(const boost::json::value& config) {
  const boost::json::object* doc = config.if_object();
  const boost::json::value* section = doc ? doc->if_contains("collector") : nullptr;
  if (section != nullptr && section->is_object()) {
    auto next = ReadCollectorConfig(*section, &refused_key_);
    if (!next) {
      refused_key_.Prefix("/collector");
      return next.error();
    }
    filter_->Apply(*next, config_);
    config_ = std::move(*next);
    spdlog::debug("[Main] Default priority = {}. Max severity = {}. Create originators = {}",
                  config_.default_priority, config_.max_severity_level,
                  config_.originators.create_originators);
  }
  auto rules = std::make_shared<Rules>(*CurrentRules());
  rules->extractors = DynamicExtractors(config_.originators);
  rules->resolve_names = config_.resolve_ip_addresses;
  std::lock_guard lock(rules_mutex_);
  rules_ = std::move(rules);
  return {};
}

void Collector::SetPreprocessorConfig(const syslog::PreprocessorConfig& config) {
  auto rules = std::make_shared<Rules>(*CurrentRules());
  rules->preprocessor = config;
  std::lock_guard lock(rules_mutex_);
  rules_ = std::move(rules);
}

std::shared_ptr<const Collector::Rules> Collector::CurrentRules() const {
  std::lock_guard lock(rules_mutex_);
  return rules_;
}

void Collector::OnMessage(syslog::ReceiveTime time, const boost::asio::ip::address& sender,
                          std::string_view text) {
  try {
    const PriorityPrefix prefix = ParsePriority(text, filter_->DefaultPriority());
    if (!filter_->SeverityPasses(prefix.priority)) {
      drops_.Count(Drop::Severity);
      return;
    }
    text.remove_prefix(prefix.length);
    if (!filter_->ContentPasses(text)) {
      drops_.Count(Drop::Content);
      return;
    }
    RawMessage message;
    message.time = time.time_since_epoch().count() / 10;
    message.text.assign(text);
    message.sender = sender;
    message.priority = prefix.priority;
    buffer_->Push(std::move(message));
  } catch (const std::exception& e) {
    // Only an allocation can fail here; the listener must go on receiving.
    spdlog::error("[Main] Failed to queue a message: {}", e.what());
  }
}

syslog::MessageCallback Collector::MessageHandler() {
  return [this](syslog::ReceiveTime time, std::string_view, const boost::asio::ip::address& sender,
                std::string_view text) { OnMessage(time, sender, text); };
}

syslog::FlowGate Collector::FlowGate() {
  return [buffer = buffer_.get()] { return buffer->Congested(); };
}

syslog::DropCallback Collector::DropHandler() {
  return [buffer = buffer_.get()](std::uint64_t messages) { buffer->CountDiscarded(messages); };
}

bool Collector::StoreMessage(RawMessage& message) {
  if (resolver_->HasAnswers()) NameOriginators();
  if (NowSeconds() > originators_.LastReload() + originator_reload_seconds_) ReloadOriginators();
  const std::shared_ptr<const Rules> rules = CurrentRules();

  std::string from = AddressText(message.sender);
  Identity who = Identify(message, rules->extractors, from);
  const std::string& id = who.id;
  const bool create = who.create;
  const bool from_address = who.from_address;
  if (id.empty()) {
    drops_.Count(Drop::NoIdentity);
    return true;
  }

  std::int64_t index = 0;
  if (auto known = originators_.Find(id)) {
    if (*known == -1) {
      drops_.Count(Drop::Disabled);
      return true;
    }
    index = *known;
  } else if (!create) {
    drops_.Count(Drop::Unknown);
    return true;
  } else {
    std::string name;
    if (rules->resolve_names && from_address) name = ResolveOriginatorName(id);
    if (name.empty()) name = id;
    auto registered = index_->RegisterOriginator(id, name);
    if (registered) {
      spdlog::info("[Storage] Syslog originator {} / {} registered.", id, name);
      // The map follows our own insert; only a change by someone else costs a reload.
      if (!originators_.Follow(*registered, id, registered->index)) ReloadOriginators();
      index = registered->index;
    } else {
      // Another process (the server, a second collector) may have registered the same id
      // first: then the id is known after the reload and the message is kept.
      ReloadOriginators();
      auto known_now = originators_.Find(id);
      if (!known_now) {
        drops_.Count(Drop::RegisterFailed);
        spdlog::error("[Storage] Failed to register syslog originator {} / {}. Error: {}", id,
                      name, registered.error().message());
        return true;
      }
      if (*known_now == -1) {
        drops_.Count(Drop::Disabled);
        return true;
      }
      index = *known_now;
    }
  }

  // The text is cleaned once, even when the write fails and the message is offered again, and
  // moves into the row; a failed write hands the row back and the text returns to the queue.
  if (!message.cleaned) {
    syslog::Preprocess(message.text, rules->preprocessor);
    message.cleaned = true;
  }
  strg::Message row;
  row.time = message.time;
  row.text = std::move(message.text);
  row.from = std::move(from);
  row.originator = index;
  row.severity = static_cast<std::uint8_t>(message.priority & 7);
  row.facility = static_cast<std::uint8_t>(message.priority >> 3);
  if (writer_->Write(std::move(row))) return true;
  message.text = std::move(row.text);
  return false;
}

void Collector::PrepareBatch(std::span<RawMessage> batch) {
  if (!index_->IsOpen()) return;
  if (resolver_->HasAnswers()) NameOriginators();
  if (NowSeconds() > originators_.LastReload() + originator_reload_seconds_) ReloadOriginators();
  const std::shared_ptr<const Rules> rules = CurrentRules();

  std::vector<std::pair<std::string, std::string>> fresh;  // (id, name)
  std::unordered_set<std::string> seen;
  for (const RawMessage& message : batch) {
    Identity who = Identify(message, rules->extractors, AddressText(message.sender));
    if (who.id.empty() || !who.create || originators_.Find(who.id)) continue;
    if (!seen.insert(who.id).second) continue;
    std::string name;
    if (rules->resolve_names && who.from_address) name = ResolveOriginatorName(who.id);
    if (name.empty()) name = who.id;
    fresh.emplace_back(std::move(who.id), std::move(name));
  }
  if (fresh.size() < kRegisterTogether) return;

  // One transaction for all of them. Whatever fails here is registered (and reported) one by
  // one when its message is stored.
  auto registered = index_->RegisterOriginators(fresh);
  if (!registered) return;
  for (const auto& [position, index] : registered->done) {
    spdlog::info("[Storage] Syslog originator {} / {} registered.", fresh[position].first,
                 fresh[position].second);
  }
  if (!originators_.Follow(*registered, fresh)) ReloadOriginators();
}

void Collector::OnIdle() {
  if (resolver_->HasAnswers()) NameOriginators();
  const auto ticks = std::chrono::duration_cast<syslog::Ticks>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Floor division: the hour of a clock before 1970 still names the hour it is in.
  std::int64_t hour = ticks / kTicksPerHour;
  if (ticks % kTicksPerHour < 0) --hour;
  writer_->RollHour(static_cast<std::int32_t>(hour));
  if (!writer_->Commit(true)) writer_->CloseFile();
}

void Collector::ReloadOriginators() {
  // Without a storage there is nothing to read; the map was emptied when the storage closed.
  if (!index_->IsOpen()) return;
  originators_.Reload(*index_, NowSeconds());
}

void Collector::SetResolver(std::unique_ptr<ReverseResolver> resolver) {
  if (resolver) resolver_ = std::move(resolver);
}

std::string Collector::ResolveOriginatorName(const std::string& id) {
  return resolver_->Request(id).value_or(std::string());
}

void Collector::NameOriginators() {
  auto answers = resolver_->TakeAnswers();
  // Without a storage the names are dropped: the ids stay the names, as for a failed lookup.
  if (answers.empty() || !index_->IsOpen()) return;
  auto named = index_->NameOriginators(answers);
  if (!named) {
    spdlog::error("[Storage] Failed to name {} syslog originator(s). Error: {}", answers.size(),
                  named.error().message());
    return;
  }
  for (const auto& [i, unused] : named->done) {
    spdlog::info("[Storage] Syslog originator {} / {} named.", answers[i].first, answers[i].second);
  }
  if (!originators_.Follow(*named)) ReloadOriginators();
}

bool Collector::OpenStorage(const std::filesystem::path& folder, bool log_failure) {
  if (auto opened = index_->Open(folder, log_failure); !opened) {
    if (log_failure)
      spdlog::error("[Storage] Failed to open syslog storage {}: {}", folder.string(),
                    opened.error().message());
    return false;
  }
  spdlog::debug("[Storage] Syslog storage: {}", folder.string());
  ReloadOriginators();
  writer_->Open(folder);
  return true;
}

void Collector::CloseStorage() {
  if (writer_->IsOpen()) writer_->Close();
  if (index_->IsOpen()) index_->Close();
  originators_.Clear();
}

bool Collector::StorageOpen() const { return index_->IsOpen(); }

}  // namespace core
