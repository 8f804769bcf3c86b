#pragma once
// feature::FeatureState: the read position of one feature, kept in a small JSON file
// {"ll":…,"fit":…,"msg":…,"lm":…} so that a restarted feature continues after the last message
// it delivered.
//
// Rules: (1) the file is written whole and only when its text differs from the last text read
// or written; (2) a failed write forgets the last text, so the next save writes again even when
// nothing changed; (3) one thread at a time: Configure's thread loads (and saves the start of a
// feature without a position) while no worker runs, the worker saves.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

namespace feature {

// The four persisted fields. Ids are message times in microseconds since 1970.
struct StateValues {
  std::int64_t last_seen = 0;          // "ll": newest message examined or skipped
  std::int64_t first_uncommitted = 0;  // "fit": first message of an unflushed batch, 0 none
  std::int64_t committed_count = 0;    // "msg": messages delivered and committed
  std::int64_t last_committed = 0;     // "lm": newest committed message, 0 none
  // Not stored: the file held no usable "ll", and `last_seen` is the time of the load.
  bool started_now = false;
  // "ur", "ut": kept only while the feature is stopped (its next save drops them). How many of
  // the uncommitted messages were written to the destination without it being seen to read
  // them, and the destination ("server:port"): a deletion before the feature goes on names
  // them as possibly lost.
  std::int64_t held_unread = 0;
  std::string unread_target{};
};

// What a stopped feature's state file keeps as written and not seen read ("ur", "ut").
struct HeldUnread {
  std::int64_t count = 0;
  std::string target;
};
// Reads it from a state file; nothing when the file, or the keys, are not there.
HeldUnread ReadHeldUnread(const std::filesystem::path& state_file);
// Logs, when `held` names any, that the feature `id`, gone without going on (`why`: "is
// deleted", ...), can no longer send them and that they may be lost.
void NameHeldUnreadLost(std::int64_t id, std::string_view why, const HeldUnread& held);

class FeatureState {
 public:
  // `path`: the feature's state file; `name`: the "[{}]" prefix of the log lines.
  FeatureState(std::filesystem::path path, std::string name);

  void SetName(std::string name) { name_ = std::move(name); }
  const std::filesystem::path& Path() const { return path_; }

  // The file's parsed content; an empty object when there is none or it cannot be read or
  // parsed (logged).
  boost::json::value ReadStateFile();
  // The file's values: a missing or ill-typed "ll" is the current time (started_now), the others
  // 0.
  StateValues LoadState();
  // Writes `values` when their text changed; failures are logged and false.
  bool SaveState(const StateValues& values);
  bool StoreState(const boost::json::value& value);

  // Successful writes of the file by this object, for tests that count writes.
  std::int64_t Writes() const { return writes_; }

 private:
  std::filesystem::path path_;
  std::string name_;
  std::string last_text_;
  std::int64_t writes_ = 0;
};

}  // namespace feature
