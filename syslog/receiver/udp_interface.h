#pragma once
// The UDP syslog listener: one datagram is one message.
// Invariants: (1) the listener is owned by shared_ptr and its pending receive or retry handler
// holds it, so it lives until the last of them returns; (2) the socket, the kept entry, the
// receive buffer, the status record and the sender history are touched only under mutex_;
// (3) at most one receive is outstanding; (4) nothing here waits for a handler.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include "syslog/receiver/interface_info.h"
#include "syslog/receiver/message_callback.h"
#include "syslog/receiver/receiver_config.h"
#include "syslog/receiver/session_info.h"

namespace boost::asio {
class io_context;
}

namespace syslog {

// The senders a UDP listener has heard from: a ring of max_session_history slots, each a
// SessionInfo whose connected time is the sender's first datagram, plus an index from the
// sender's address (not its port) to its slot.
class SenderHistory {
 public:
  // Notes a datagram from `sender` at `time`; a known sender changes nothing.
  void Note(const boost::asio::ip::address& sender, std::int64_t time);
  // Resizes the ring, keeping slots up to the new size and restarting the fill count.
  void Resize(std::size_t size);
  std::size_t Size() const { return slots_.size(); }
  std::size_t Count() const { return count_; }
  // The filled slots, oldest first.
  std::vector<SessionInfo> Entries() const;

 private:
  std::vector<SessionInfo> slots_;
  std::unordered_map<std::string, std::size_t> index_;  // address text (with scope) -> slot
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

class UdpInterface : public std::enable_shared_from_this<UdpInterface> {
 public:
  // Opens, binds and starts receiving on `ioc`'s threads. Errors: the address does not parse,
  // or the failing socket call's error (errc::address_in_use when the port is taken). Call
  // Stop() before letting go of the result. `dropped` is told how many datagrams the system
  // dropped for the socket because the listener was behind (see GetStatus).
  static boost::system::result<std::shared_ptr<UdpInterface>> Create(
      boost::asio::io_context& ioc, const UdpIntfConfig& entry, MessageCallback callback,
      DropCallback dropped = {});

  UdpInterface(boost::asio::io_context& ioc, const UdpIntfConfig& entry, MessageCallback callback,
               DropCallback dropped = {});  // for make_shared; use Create()
  ~UdpInterface();
  UdpInterface(const UdpInterface&) = delete;
  UdpInterface& operator=(const UdpInterface&) = delete;

  // Whether two entries have the same `addr` text and the same numeric fields.
  static bool SameConfig(const UdpIntfConfig& a, const UdpIntfConfig& b) { return a == b; }

  // "UDP/ADDRESS/PORT", the address as the network library prints it.
  const std::string& Name() const { return name_; }
  // The port the socket is bound to (the entry may ask for 0).
  std::uint16_t LocalPort() const { return local_port_; }
  // Whether `entry` has the same `addr` text, byte for byte, and the same port. Any thread.
  bool IsSameEndpoint(const UdpIntfConfig& entry) const;
  // A copy of the kept entry. Any thread.
  UdpIntfConfig Entry() const;
  // Takes a changed entry in place: a new history size empties the history; a new maximum
  // message length applies after the datagram already awaited. Any thread.
  void UpdateEntry(const UdpIntfConfig& entry);

  // The status record: status = 0 receiving, 1 stopping, 2 stopped. Any thread. Reads the
  // socket's drop count first: the datagrams the system dropped since the last reading (the
  // receive buffer was full because the listener was behind) are added to system_dropped,
  // handed to the drop callback and named in a warning at most once a minute. Stop() takes a
  // last reading and names what is left.
  InterfaceInfo GetStatus() const;
  // The senders heard from, oldest first. Any thread.
  std::vector<SessionInfo> GetHistory() const;

  // Closes the socket at once (the port is free when this returns); no message is delivered
  // after it returns unless a delivery was already running. Never waits for a handler.
  void Stop();

 private:
  struct Impl;

  boost::system::error_code Open();
  void StartReceive();  // mutex_ held
  void OnReceive(const boost::system::error_code& ec, std::size_t bytes);
  void OnRetry(const boost::system::error_code& ec);
  void OnDatagram(std::size_t bytes);  // mutex_ held
  void ApplyMaxMsgLen();         // mutex_ held
  void SetSocketBufferSize();    // mutex_ held
  void SetSessionHistorySize();  // mutex_ held
  void TakeSystemDrops() const;  // mutex_ held, socket open

  const std::unique_ptr<Impl> impl_;  // socket, strand, retry timer, sender endpoint
  const MessageCallback callback_;
  const DropCallback dropped_;
  std::string name_;  // set before the listener is shared, constant afterwards
  std::uint16_t local_port_ = 0;

  mutable std::mutex mutex_;
  UdpIntfConfig entry_;
  std::vector<char> buffer_;
  InterfaceInfo status_;
  SenderHistory history_;
  bool receive_failing_ = false;  // a receive error was logged and not yet cleared
  // The socket's drop count as last read (the system's counter is 32 bits and wraps), the
  // total taken from it, and the drops not yet named in a warning with the warning's time.
  mutable std::uint32_t socket_drops_ = 0;
  mutable std::uint64_t system_dropped_ = 0;
  mutable std::uint64_t unwarned_drops_ = 0;
  mutable std::int64_t last_drop_warning_ = 0;  // steady-clock seconds; 0 never
  std::atomic<bool> delivering_{true};
};

}  // namespace syslog
