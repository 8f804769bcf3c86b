#pragma once
// The receiver: every syslog listener of the collector, the I/O threads that run them, and the
// retry of listener entries that could not be opened.
// Invariants: (1) mutex_ guards the listener lists, the pending entries, the failed records,
// the retry interval and the generation; lock order is mutex_, then a listener's own mutex;
// no listener handler takes mutex_; (2) apply_mutex_ serialises Apply and the destructor and
// alone guards the thread slots: joining a thread never happens with mutex_ held, because the
// bind-retry completion runs on an I/O thread and takes mutex_; (3) a retry completion acts
// only when the generation it was armed with is still current; (4) every listener that leaves
// a list is stopped first, so its port is free before a replacement opens.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syslog/receiver/interface_info.h"
#include "syslog/receiver/message_callback.h"
#include "syslog/receiver/receiver_config.h"

namespace syslog {

class SyslogReceiver {
 public:
  using MessageCallback = syslog::MessageCallback;

  // `thread_count` I/O threads run every listener once an apply has work for them; none runs
  // before. `callback` is copied into every listener and called on those threads. `gate` is
  // handed to every TCP and TLS listener: their sessions stop reading while it reports
  // congestion; UDP listeners deliver regardless. `dropped` hears of the messages TCP and TLS
  // sessions had to discard when they ended, and of the datagrams the system dropped for a UDP
  // listener's socket (read when the listener's status is taken).
  SyslogReceiver(std::uint64_t thread_count, MessageCallback callback, FlowGate gate = {},
                 DropCallback dropped = {});
  // Closes every listener, lets their handlers finish (for a bounded time) and joins the
  // threads.
  ~SyslogReceiver();
  SyslogReceiver(const SyslogReceiver&) = delete;
  SyslogReceiver& operator=(const SyslogReceiver&) = delete;

  // Makes the set of listeners the one `config` describes: unchanged listeners stay as they
  // are, changed ones take their entry in place or are reopened, the others close. An entry
  // that cannot be opened is logged, shown by a failed record and retried every
  // bind_retry_interval seconds; it never makes Apply fail. Throws std::system_error when an
  // I/O thread cannot be started. Called from one thread at a time (others wait).
  void Apply(SyslogReceiverConfig config);

  // Closes every listener, as Apply with an empty configuration does, and waits until the TCP
  // and TLS sessions have delivered what their clients sent before they learnt of the stop
  // (StreamInterface::Stop), at most `limit`; sessions still open then are cut off. Nothing is
  // delivered after it returns. Called from one thread at a time, like Apply.
  void Close(std::chrono::milliseconds limit);

  // The records of the live UDP, then TCP, then TLS listeners, then the failed entries. Any
  // thread.
  std::vector<InterfaceInfo> GetStatus() const;

  // How many listeners are open and how many entries the last apply asked for (open plus
  // pending). Any thread.
  struct ListenerCount {
    std::size_t open = 0;
    std::size_t configured = 0;
  };
  ListenerCount CountListeners() const;

 private:
  struct Impl;
  const std::unique_ptr<Impl> impl_;
};

// The receiver's name for an entry: "UDP/0.0.0.0:514", "TLS/[::]:6514" (the address as
// configured, bracketed when it holds a ":").
std::string ReceiverEntryName(std::string_view protocol, const IntfConfig& entry);

// The name of an entry that failed to open in the status records: "UDP/0.0.0.0/514",
// "TLS/::/6514", as an open listener of it is named there (the address as configured).
std::string ReceiverRecordName(std::string_view protocol, const IntfConfig& entry);

// The allow-list folder name of a TLS entry: its address with every ":" written as "-", "_",
// the port ("0.0.0.0_6514", "--_6514").
std::string TlsClientDirName(const IntfConfig& entry);

}  // namespace syslog
