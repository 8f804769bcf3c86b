#pragma once
// A named wait (core/waits.h) shortened for the life of the object: in this process, and
// through BRD_TEST_WAITS in every program the test starts meanwhile (the services, the
// collector, the console's helper programs). The destructor puts both back.
// BusyWait lengthens a wait instead, for tests that go through it without being about it.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/waits.h"
#include "tests/support/time_bounds.h"

namespace brd_test {

class ShortWait {
 public:
  ShortWait(core::WaitId id, std::chrono::milliseconds value)
      : id_(id), previous_(core::Wait(id)) {
    const std::string variable(core::kTestWaitsVariable);
    if (const char* old = std::getenv(variable.c_str())) old_env_ = old;
    std::string text = old_env_ ? *old_env_ + "," : std::string();
    // A later item of the same name wins when a program reads the variable.
    text += std::string(core::kWaits[static_cast<std::size_t>(id)].name) + "=" +
            std::to_string(value.count());
    ::setenv(variable.c_str(), text.c_str(), 1);
    core::SetWait(id, value);
  }
  ~ShortWait() {
    const std::string variable(core::kTestWaitsVariable);
    if (old_env_)
      ::setenv(variable.c_str(), old_env_->c_str(), 1);
    else
      ::unsetenv(variable.c_str());
    core::SetWait(id_, previous_);
  }
  ShortWait(const ShortWait&) = delete;
  ShortWait& operator=(const ShortWait&) = delete;

 private:
  core::WaitId id_;
  std::chrono::milliseconds previous_;
  std::optional<std::string> old_env_;
};

// A limit that a test runs into only when the machine is slow, lifted for the life of the
// object to its production value scaled for a busy machine (BusyBound): a peer that answers
// late on a loaded machine is then not taken for one that never answers. A test about the limit
// itself sets it back inside, with ShortWait(id, core::ProductionWait(id)), against a peer that
// is slow by construction.
class BusyWait : public ShortWait {
 public:
  explicit BusyWait(core::WaitId id) : ShortWait(id, BusyBound(core::ProductionWait(id))) {}
};

}  // namespace brd_test
