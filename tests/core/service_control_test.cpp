/*
 * Drives real services, run by a small test program, through the calls that start, stop, query and
 * wait for them. Each test installs the names it needs, and the first word of a name chooses how
 * the service behaves: it runs, fails, quits or hangs. Start, stop, startup and wait calls return
 * an error code, so a false result means success, while the query returns true for a running
 * service.
 */
#include "core/service_control.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/win32_errors.h"
#include "tests/support/data_root.h"

namespace {

using namespace std::chrono_literals;
using platform::ServiceState;
using platform::Win32Err;

// Remembers the installed names so that TearDown can stop them before the base class cleans up.
// The result of that stop is dropped, as many are stopped already.
class ServiceControlTest : public brd_test::DataRootTest {
 protected:
  void TearDown() override {
    for (const std::string& name : installed_) (void)core::StopCollectorService(name);
    DataRootTest::TearDown();
  }
  // The test program's behaviour follows the name's first word (see test_service.cpp).
  void Install(const std::string& name) {
    platform::ServiceConfig c;
    c.name = name;
    c.program = BRD_TEST_SERVICE;
    // A failed assertion returns from Install only, before the name is recorded.
    ASSERT_TRUE(platform::CreateService(c));
    installed_.push_back(name);
  }
  // Counts the lines of the service's .runs file, one for each start; a file that is not there
  // counts as 0.
  std::size_t Runs(const std::string& name) {
    std::ifstream in(brd_test::ProgramDataDir() / (name + ".runs"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::vector<std::string> installed_;
};

TEST_F(ServiceControlTest, StartQueryStop) {
  Install("run-collector");
  EXPECT_FALSE(core::QueryCollectorService("run-collector"));
  ASSERT_FALSE(core::StartCollectorService("run-collector"));
  EXPECT_TRUE(core::QueryCollectorService("run-collector"));
  // Running already: no second start.
  EXPECT_FALSE(core::StartCollectorService("run-collector"));
  EXPECT_EQ(Runs("run-collector"), 1u);
  ASSERT_FALSE(core::StopCollectorService("run-collector"));
  EXPECT_FALSE(core::QueryCollectorService("run-collector"));
  EXPECT_FALSE(core::StopCollectorService("run-collector"));  // stopped already
}

TEST_F(ServiceControlTest, StartOfAServiceThatStops) {
  struct Case {
    const char* name;
    boost::system::error_code expected;
  };
  // A start is judged by what becomes of the service: one that fails and one that just ends give
  // different errors.
  const Case cases[] = {{"fail-collector", Win32Err::ExceptionInService},
                        {"quit-collector", Win32Err::ServiceNotActive}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install(c.name);
    EXPECT_EQ(core::StartCollectorService(c.name), c.expected);
  }
}

TEST_F(ServiceControlTest, WaitTimesOut) {
  Install("hang-collector");
  // The platform call succeeds without the service having reached Running, which leaves the
  // waiting to the call under test.
  ASSERT_TRUE(platform::StartService("hang-collector"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(core::WaitServiceState("hang-collector", ServiceState::Running, 600ms, 100ms),
            Win32Err::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_FALSE(core::StopCollectorService("hang-collector"));
}

TEST_F(ServiceControlTest, NotInstalledAndStartType) {
  // A missing service reads as not running, the same as a stopped one; only the other calls tell
  // the two apart.
  EXPECT_FALSE(core::QueryCollectorService("none"));
  EXPECT_EQ(core::StartCollectorService("none"), Win32Err::ServiceDoesNotExist);
  EXPECT_EQ(core::StopCollectorService("none"), Win32Err::ServiceDoesNotExist);
  EXPECT_EQ(core::SetCollectorStartup("none", true), Win32Err::ServiceDoesNotExist);
  EXPECT_EQ(core::WaitServiceState("none", ServiceState::Running),
            Win32Err::ServiceDoesNotExist);

  Install("run-startup");
  ASSERT_FALSE(core::SetCollectorStartup("run-startup", true));
  EXPECT_EQ(platform::QueryServiceConfig("run-startup")->start_type,
            platform::ServiceStartType::Auto);
  ASSERT_FALSE(core::SetCollectorStartup("run-startup", false));
  EXPECT_EQ(platform::QueryServiceConfig("run-startup")->start_type,
            platform::ServiceStartType::Demand);
}

}  // namespace
