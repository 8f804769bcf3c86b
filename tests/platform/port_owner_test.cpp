/*
 * Checks the lookup from a local port to the program that holds it, with this test process as the
 * owner. BoundSocket takes a free port for one family and type, and the lookup is asked for that
 * port while the socket is open and again after it is closed. The expected answer is the target of
 * /proc/self/exe. Further tests cover port zero, a TCP port that has connections but no listener,
 * and the path of a process given by its id.
 */
#include "platform/port_owner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

// A socket of this process bound to a free loopback port.
class BoundSocket {
 public:
  BoundSocket(int family, int type) {
    fd_ = ::socket(family, type | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd_, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      // Keeps the socket to IPv6 alone, so the port is not held for IPv4 as well.
      const int one = 1;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      len = sizeof(sockaddr_in6);
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof(sockaddr_in);
    }
    // The port in `a` is still zero, which makes the kernel choose a free one; getsockname then
    // reads back the choice.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~BoundSocket() { Close(); }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 lets the destructor run after an explicit Close() without closing a number
    // that may since belong to another descriptor.
    fd_ = -1;
  }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  // Kept after Close(), because the tests still ask for the port once the socket is gone.
  std::uint16_t port_ = 0;
};

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

struct OwnerCase {
  const char* name;
  int family;
  int type;
};

class PortOwnerTest : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(PortOwnerTest, FindsThisProgramHoldingThePort) {
  const OwnerCase c = GetParam();
  BoundSocket s(c.family, c.type);
  // For TCP the lookup goes by listening sockets, so a socket that is merely bound would not do.
  // UDP has no such state.
  if (c.type == SOCK_STREAM) {
    ASSERT_EQ(::listen(s.fd(), 4), 0);
  }
  EXPECT_EQ(platform::FindPortOwner(c.type == SOCK_DGRAM, s.port()), SelfPath());
  // The other protocol's tables do not hold the port.
  EXPECT_EQ(platform::FindPortOwner(c.type != SOCK_DGRAM, s.port()), std::nullopt);
  s.Close();
  EXPECT_EQ(platform::FindPortOwner(c.type == SOCK_DGRAM, s.port()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Tables, PortOwnerTest,
                         ::testing::Values(OwnerCase{"Udp4", AF_INET, SOCK_DGRAM},
                                           OwnerCase{"Udp6", AF_INET6, SOCK_DGRAM},
                                           OwnerCase{"Tcp4", AF_INET, SOCK_STREAM},
                                           OwnerCase{"Tcp6", AF_INET6, SOCK_STREAM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PortOwner, PortZeroLooksNothingUp) {
  EXPECT_EQ(platform::FindPortOwner(true, 0), std::nullopt);
  EXPECT_EQ(platform::FindPortOwner(false, 0), std::nullopt);
}

TEST(PortOwner, ConnectedTcpSocketsWithoutListenerGiveNothing) {
  BoundSocket listener(AF_INET, SOCK_STREAM);
  ASSERT_EQ(::listen(listener.fd(), 4), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(listener.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The accepted socket has the listener's port as its local port, so the port still appears in
  // the TCP table after the listener closes.
  const int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  listener.Close();  // the accepted socket keeps the port, but nothing listens on it
  EXPECT_EQ(platform::FindPortOwner(false, listener.port()), std::nullopt);
  ::close(accepted);
  ::close(client);
}

TEST(PortOwner, ProcessImagePath) {
  EXPECT_EQ(platform::GetProcessImagePath(static_cast<std::uint32_t>(::getpid())), SelfPath());
  EXPECT_EQ(platform::GetProcessImagePath(0), std::nullopt);
  // 0x7ffffff0 is 2147483632, far above the 4194304 at which Linux caps process ids.
  EXPECT_EQ(platform::GetProcessImagePath(0x7ffffff0u), std::nullopt);  // no such process
}

}  // namespace
