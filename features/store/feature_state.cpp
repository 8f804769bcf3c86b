/*
 * Loads and saves a feature's read position as JSON text. LoadState goes through ReadStateFile,
 * which keeps the raw text in last_text_; SaveState goes through StoreState, which compares its
 * new text with that copy and skips the write when they are equal. A save made before any load has
 * nothing to compare with and therefore writes. The two held-unread functions need no
 * FeatureState: one reads a bare path, the other logs what was read, and neither touches
 * last_text_.
 */
#include "features/store/feature_state.h"

#include <chrono>
#include <system_error>

#include <boost/json.hpp>
#include <spdlog/spdlog.h>

#include "core/files.h"

namespace feature {
namespace {

namespace json = boost::json;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only a JSON integer of the signed kind counts; any other value is missing.
bool ReadInt64(const json::object& o, std::string_view key, std::int64_t& out) {
  // `out` is left alone on failure, so callers set their default first and may ignore the result.
  // 40.0 and "40" both count as missing.
  const json::value* v = o.if_contains(key);
  if (v == nullptr || !v->is_int64()) return false;
  out = v->get_int64();
  return true;
}

}  // namespace

FeatureState::FeatureState(std::filesystem::path path, std::string name)
    : path_(std::move(path)), name_(std::move(name)) {}

json::value FeatureState::ReadStateFile() {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined is handled like a
  // missing file.
  if (!std::filesystem::exists(path_, ec) || ec) {
    spdlog::debug("[{}] Feature state does not exist. ", name_);
    return json::object();
  }
  auto text = core::ReadFileData(path_);
  if (!text) {
    spdlog::error("[{}] Failed to load feature state: {}, Error: {}", name_, path_.string(),
                  text.error().message());
    return json::object();
  }
  // Kept before parsing, so that it matches the disk even when the text is broken; the next save
  // then differs from it and replaces the file.
  last_text_ = *text;
  boost::system::error_code parse_error;
  json::value value = json::parse(*text, parse_error);
  if (parse_error) {
    spdlog::error("[{}] Failed to parse feature state: {}, Error: {}", name_, path_.string(),
                  parse_error.message());
    return json::object();
  }
  return value;
}

StateValues FeatureState::LoadState() {
  const json::value value = ReadStateFile();
  StateValues s;
  // Defaults come first because a failed read keeps them. {"ll":5,"msg":40.0} gives last_seen 5
  // and committed_count 40; {"ll":5.0} gives the current time and started_now stays true.
  s.last_seen = NowMicros();
  s.started_now = true;
  if (const json::object* o = value.if_object()) {
    if (ReadInt64(*o, "ll", s.last_seen)) s.started_now = false;
    if (const json::value* v = o->if_contains("msg")) {
      // Any number that converts exactly: 40, 40u, 40.0.
      if (auto n = json::try_value_to<std::int64_t>(*v)) s.committed_count = *n;
    }
    ReadInt64(*o, "lm", s.last_committed);
    ReadInt64(*o, "fit", s.first_uncommitted);
    ReadInt64(*o, "ur", s.held_unread);
    if (const json::value* t = o->if_contains("ut"); t != nullptr && t->is_string())
      s.unread_target = t->get_string();
  }
  spdlog::debug("[{}] Feature state: {}, {}, {}, {}", name_, s.last_seen, s.first_uncommitted,
                s.last_committed, s.committed_count);
  return s;
}

bool FeatureState::SaveState(const StateValues& values) {
  // Insertion order is part of the compared text: reordering these keys makes an unchanged state
  // look changed once.
  json::object o{{"ll", values.last_seen},
                 {"fit", values.first_uncommitted},
                 {"msg", values.committed_count},
                 {"lm", values.last_committed}};
  // The object is built anew on each save, so a count of 0 drops both keys from the file.
  if (values.held_unread > 0) {
    o["ur"] = values.held_unread;
    o["ut"] = values.unread_target;
  }
  return StoreState(o);
}

HeldUnread ReadHeldUnread(const std::filesystem::path& state_file) {
  HeldUnread held;
  auto text = core::ReadFileData(state_file);
  if (!text) return held;
  boost::system::error_code ec;
  const json::value value = json::parse(*text, ec);
  const json::object* o = ec ? nullptr : value.if_object();
  if (o == nullptr) return held;
  // A failed read has already left 0; the second test turns a stored -3 into 0 as well.
  if (!ReadInt64(*o, "ur", held.count) || held.count < 0) held.count = 0;
  if (const json::value* t = o->if_contains("ut"); t != nullptr && t->is_string())
    held.target = t->get_string();
  return held;
}

void NameHeldUnreadLost(std::int64_t id, std::string_view why, const HeldUnread& held) {
  // Lets a caller pass on whatever ReadHeldUnread returned, without testing it first.
  if (held.count <= 0) return;
  spdlog::warn(
      "[Main] Feature {} {} without going on. The connection to {} was closed when the feature "
      "stopped, before its server was seen to read the last {} message(s) written to it: they "
      "cannot be sent again; up to {} message(s) may be lost should it not have read them.",
      id, why, held.target.empty() ? std::string("its server") : held.target, held.count,
      held.count);
}

bool FeatureState::StoreState(const json::value& value) {
  std::string text = json::serialize(value);
  // A skipped write is a success too, but writes_ does not grow.
  if (text == last_text_) return true;
  auto written = core::WriteFileData(path_, text, core::WriteMode::Overwrite);
  if (!written) {
    // Forget the text: the same state is written again at the next save.
    last_text_.clear();
    spdlog::error("[{}] Failed to store feature state: {}, Error: {}", name_, path_.string(),
                  written.error().message());
    return false;
  }
  last_text_ = std::move(text);
  ++writes_;
  return true;
}

}  // namespace feature
