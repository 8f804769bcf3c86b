// The UDP listener: the one translation unit that instantiates the Asio datagram socket.

#include "syslog/receiver/udp_interface.h"

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <spdlog/spdlog.h>

#include "core/close_on_exec_socket.h"
#include "core/text.h"
#include "syslog/receiver/detail_socket.h"

namespace syslog {
namespace asio = boost::asio;
using boost::system::error_code;
using udp = asio::ip::udp;

namespace {

// Long enough that a socket error repeating at once does not spin an I/O thread, short enough
// that hardly a datagram is lost once the socket recovers.
constexpr auto kReceiveRetryDelay = std::chrono::milliseconds(100);

// The warning about datagrams the system dropped is logged at most once per this period.
constexpr std::int64_t kDropWarningSeconds = 60;

// The socket's drop count: the datagrams the system dropped for it (receive buffer full,
// memory short). None when it cannot be read.
std::optional<std::uint32_t> SocketDrops(int fd) {
  std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof meminfo;
  if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, meminfo, &length) != 0) return std::nullopt;
  if (length < (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) return std::nullopt;
  return meminfo[SK_MEMINFO_DROPS];
}

std::int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void SenderHistory::Note(const asio::ip::address& sender, std::int64_t time) {
  if (slots_.empty()) return;
  std::string key = sender.to_string();  // IPv6 text carries the scope id
  if (index_.contains(key)) return;
  SessionInfo& slot = slots_[next_];
  if (count_ == slots_.size()) {
    const std::string old = slot.peer.to_string();
    const auto it = index_.find(old);
    if (it != index_.end() && it->second == next_) index_.erase(it);
  }
  slot = SessionInfo{};
  slot.connected_time = time;
  slot.peer = sender;
  index_.emplace(std::move(key), next_);
  next_ = (next_ + 1) % slots_.size();
  if (count_ < slots_.size()) ++count_;
}

void SenderHistory::Resize(std::size_t size) {
  slots_.resize(size);
  next_ = 0;
  count_ = 0;
  // An index entry pointing past the new end, or at a slot that will be refilled, must not
  // hide a sender; dropping the index keeps it consistent with the restarted ring.
  index_.clear();
}

std::vector<SessionInfo> SenderHistory::Entries() const {
  std::vector<SessionInfo> out;
  out.reserve(count_);
  const std::size_t size = slots_.size();
  for (std::size_t i = 0; i < count_; ++i) out.push_back(slots_[(next_ + size - count_ + i) % size]);
  return out;
}

struct UdpInterface::Impl {
  explicit Impl(asio::io_context& context)
      : strand(asio::make_strand(context)), socket(strand), retry_timer(strand) {}

  asio::strand<asio::io_context::executor_type> strand;  // runs the receive and retry handlers
  udp::socket socket;
  asio::steady_timer retry_timer;  // re-arms the receive after an error
  udp::endpoint sender;            // written by each receive; one receive at a time
  bool opened = false;
  bool stopping = false;
};

UdpInterface::UdpInterface(asio::io_context& ioc, const UdpIntfConfig& entry,
                           MessageCallback callback, DropCallback dropped)
    : impl_(std::make_unique<Impl>(ioc)),
      callback_(std::move(callback)),
      dropped_(std::move(dropped)),
      entry_(entry) {
  status_.status = 0;
}

UdpInterface::~UdpInterface() {
  if (impl_->opened) spdlog::debug("[Receiver] (Interface {}) Interface has been destroyed.", name_);
}

boost::system::result<std::shared_ptr<UdpInterface>> UdpInterface::Create(
    asio::io_context& ioc, const UdpIntfConfig& entry, MessageCallback callback,
    DropCallback dropped) {
  auto listener =
      std::make_shared<UdpInterface>(ioc, entry, std::move(callback), std::move(dropped));
  if (const error_code ec = listener->Open()) return ec;
  return listener;
}

error_code UdpInterface::Open() {
  std::lock_guard lock(mutex_);
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(entry_.addr, ec);
  if (ec) return ec;
  const udp::endpoint endpoint(address, entry_.port);
  udp::socket& socket = impl_->socket;
  core::OpenCloseOnExec(socket, endpoint.protocol(), ec);  // no program we start keeps the port
  if (ec) return ec;
  // No SO_REUSEADDR: a second socket must not share the port. IPV6_V6ONLY: without it "::"
  // takes IPv4 too and a "0.0.0.0" listener on the port fails.
  if (address.is_v6()) socket.set_option(asio::ip::v6_only(true), ec);
  if (ec) return ec;
  socket.bind(endpoint, ec);
  if (ec) return ec;
  local_port_ = socket.local_endpoint(ec).port();
  if (ec) return ec;
  name_ = "UDP/" + address.to_string() + '/' + std::to_string(entry_.port);
  status_.name = name_;
  buffer_.assign(entry_.max_msg_len, 0);
  status_.current_max_msg_len = entry_.max_msg_len;
  SetSocketBufferSize();
  SetSessionHistorySize();
  socket_drops_ = SocketDrops(socket.native_handle()).value_or(0);
  spdlog::info("[Receiver] (Interface {}) Network interface created. Maximum message length = {}.",
               name_, buffer_.size());
  impl_->opened = true;
  StartReceive();
  return {};
}

void UdpInterface::SetSocketBufferSize() {
  const std::uint32_t size = entry_.socket_buffer_size;
  if (size == 0) return;
  udp::socket& socket = impl_->socket;
  auto set = detail::SetReceiveBuffer(socket, size);
  if (!set) {
    spdlog::error(
        "[Receiver] (Interface {}) Failed to change socket buffer size to {}. Error ({}) has "
        "occured: {}",
        name_, size, set.error().value(), core::ErrorMessage(set.error()));
    return;
  }
  const std::int64_t effective = *set;
  spdlog::debug("[Receiver] (Interface {}) Socket buffer size has been changed to {}.", name_,
                effective);
}

void UdpInterface::SetSessionHistorySize() {
  const std::size_t size = entry_.max_session_history;
  if (size == history_.Size()) return;
  if (history_.Size() != 0) {
    spdlog::debug("[Receiver] (Interface {}) Changing session history size to {}.", name_, size);
  }
  try {
    history_.Resize(size);
    spdlog::debug("[Receiver] (Interface {}) Session history size has been changed to {}.", name_,
                  size);
  } catch (const std::exception& e) {
    spdlog::error("[Receiver] (Interface {}) Failed to change session history size to {}. {}",
                  name_, size, core::ExceptionMessage(e));
  } catch (...) {
    spdlog::error("[Receiver] (Interface {}) Failed to change session history size to {}. {}",
                  name_, size, "Unexpected error.");
  }
}

void UdpInterface::ApplyMaxMsgLen() {
  const std::uint16_t wanted = entry_.max_msg_len;
  if (status_.current_max_msg_len == wanted) return;
  spdlog::debug(
      "[Receiver] (Interface {}) Changing buffer size to accept maximum message length = {}.",
      name_, wanted);
  try {
    buffer_.resize(wanted);
    status_.current_max_msg_len = wanted;
    spdlog::debug("[Receiver] (Interface {}) Maximum message length has been changed to {}.",
                  name_, wanted);
  } catch (const std::exception& e) {
    status_.current_max_msg_len = static_cast<std::uint16_t>(buffer_.size());
    spdlog::error(
        "[Receiver] (Interface {}) Failed to change maximum message size to {}. Maximum message "
        "length = {}. {}",
        name_, wanted, status_.current_max_msg_len, core::ExceptionMessage(e));
  }
}

bool UdpInterface::IsSameEndpoint(const UdpIntfConfig& entry) const {
  std::lock_guard lock(mutex_);
  return entry.addr == entry_.addr && entry.port == entry_.port;
}

UdpIntfConfig UdpInterface::Entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

void UdpInterface::UpdateEntry(const UdpIntfConfig& entry) {
  std::lock_guard lock(mutex_);
  entry_ = entry;
  SetSessionHistorySize();
}

void UdpInterface::TakeSystemDrops() const {
  const std::optional<std::uint32_t> drops = SocketDrops(impl_->socket.native_handle());
  if (!drops) return;
  const std::uint32_t delta = *drops - socket_drops_;  // modulo 2^32, as the counter wraps
  socket_drops_ = *drops;
  if (delta != 0) {
    system_dropped_ += delta;
    unwarned_drops_ += delta;
    if (dropped_) dropped_(delta);
  }
  if (unwarned_drops_ == 0) return;
  const std::int64_t now = SteadySeconds();
  if (last_drop_warning_ != 0 && now - last_drop_warning_ < kDropWarningSeconds &&
      !impl_->stopping)
    return;
  spdlog::warn(
      "[Receiver] (Interface {}) The system dropped {} datagram(s) for this interface because "
      "the receiver was behind; they have been discarded.",
      name_, unwarned_drops_);
  unwarned_drops_ = 0;
  last_drop_warning_ = now;
}

InterfaceInfo UdpInterface::GetStatus() const {
  std::lock_guard lock(mutex_);
  if (impl_->opened && !impl_->stopping) TakeSystemDrops();
  InterfaceInfo info = status_;
  info.system_dropped = system_dropped_;
  info.history_entries = static_cast<std::uint16_t>(history_.Count());
  return info;
}

std::vector<SessionInfo> UdpInterface::GetHistory() const {
  std::lock_guard lock(mutex_);
  return history_.Entries();
}

void UdpInterface::Stop() {
  std::lock_guard lock(mutex_);
  if (impl_->stopping) return;
  impl_->stopping = true;  // the last reading names every drop not yet warned about
  if (impl_->opened) TakeSystemDrops();
  delivering_.store(false);
  if (status_.status == 0) status_.status = 1;
  // Closed here rather than posted to the strand: the port must be free when Stop returns, so
  // that a listener for the same port can open at once. Every socket call is made under mutex_,
  // so this never races with the receive handler.
  error_code ec;
  impl_->socket.close(ec);
  if (ec) {
    spdlog::error("[Receiver] (Interface {}) Error ({}) has occured: {}", name_, ec.value(),
                  core::ErrorMessage(ec));
  }
  impl_->retry_timer.cancel();
}

void UdpInterface::StartReceive() {
  impl_->socket.async_receive_from(
      asio::buffer(buffer_), impl_->sender,
      asio::bind_executor(impl_->strand,
                          [self = shared_from_this()](const error_code& ec, std::size_t bytes) {
                            self->OnReceive(ec, bytes);
                          }));
}

void UdpInterface::OnReceive(const error_code& ec, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (impl_->stopping || ec == asio::error::operation_aborted) {
    status_.status = 2;
    return;
  }
  if (!ec) {
    receive_failing_ = false;
    // An empty datagram carries no message; a longer one than the buffer arrives truncated.
    if (bytes != 0) {
      OnDatagram(bytes);
      ApplyMaxMsgLen();
    }
    StartReceive();
    return;
  }
  const std::string message = core::ErrorMessage(ec);
  status_.error = message;  // AppendJson escapes it when the record is written
  if (!receive_failing_) {
    spdlog::error("[Receiver] (Interface {}) Error ({}) has occured: {}", name_, ec.value(),
                  message);
  }
  // A receive error (a queued ICMP error, a short memory shortage) does not break the socket:
  // receive again after a pause rather than stop until the next configuration change.
  receive_failing_ = true;
  impl_->retry_timer.expires_after(kReceiveRetryDelay);
  impl_->retry_timer.async_wait(asio::bind_executor(
      impl_->strand,
      [self = shared_from_this()](const error_code& wait_ec) { self->OnRetry(wait_ec); }));
}

void UdpInterface::OnRetry(const error_code& ec) {
  std::lock_guard lock(mutex_);
  if (impl_->stopping || ec) {
    status_.status = 2;
    return;
  }
  StartReceive();
}

void UdpInterface::OnDatagram(std::size_t bytes) {
  const ReceiveTime time = NowTicks();
  const std::int64_t ticks = time.time_since_epoch().count();
  const asio::ip::address sender = impl_->sender.address();
  history_.Note(sender, ticks);
  ++status_.messages_received;
  status_.octets_received += bytes;
  status_.last_message_time = ticks;
  if (spdlog::should_log(spdlog::level::trace)) {
    spdlog::trace("[Receiver] (Interface {}) {} octet(s) have been received from {}", name_, bytes,
                  detail::EndpointText(impl_->sender));
  }
  // Under mutex_: Stop() cannot return while a message is being delivered.
  if (delivering_.load()) callback_(time, name_, sender, std::string_view(buffer_.data(), bytes));
}

}  // namespace syslog
