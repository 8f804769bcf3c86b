// Linked into every test binary of the console: the console's limit for each phase of a request
// to a server (core/waits.h "remote_phase") is lifted for a busy machine (BusyWait) for every
// test of the binary and every program its tests start, so that a server, or a scripted peer,
// that answers late on a loaded machine is not taken for one that never answers. The tests
// about the limit itself set it back inside, with ShortWait(id, core::ProductionWait(id)),
// against a peer that is slow by construction.

#include <optional>

#include <gtest/gtest.h>

#include "core/waits.h"
#include "tests/support/short_wait.h"

namespace brd_test {
namespace {

class BusyConsoleWaits final : public testing::Environment {
 public:
  void SetUp() override { remote_phase_.emplace(core::WaitId::RemotePhase); }
  void TearDown() override { remote_phase_.reset(); }

 private:
  std::optional<BusyWait> remote_phase_;
};

[[maybe_unused]] testing::Environment* const kBusyConsoleWaits =
    testing::AddGlobalTestEnvironment(new BusyConsoleWaits);

}  // namespace
}  // namespace brd_test
