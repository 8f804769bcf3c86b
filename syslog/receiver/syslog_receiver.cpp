// The receiver: the one translation unit that instantiates its I/O context, retry timer and
// thread pool.

#include "syslog/receiver/syslog_receiver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "core/text.h"
#include "syslog/receiver/port_owner.h"
#include "syslog/receiver/tcp_interface.h"
#include "syslog/receiver/tls_client_dirs.h"
#include "syslog/receiver/tls_interface.h"
#include "syslog/receiver/udp_interface.h"

namespace syslog {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// How long the destructor lets the handlers of the closed listeners run before it stops the
// I/O context and drops whatever is still queued.
constexpr auto kShutdownDeadline = std::chrono::seconds(10);

constexpr std::string_view kUdp = "UDP";
constexpr std::string_view kTcp = "TCP";
constexpr std::string_view kTls = "TLS";

// What an apply does with a live listener whose endpoint is still configured.
enum class Match { Keep, TakeInPlace, Reopen };

// A changed receive buffer size needs a new socket: the kernel applies it to the socket, and a
// stream listener's accepted sockets inherit it only at accept.
Match Compare(const IntfConfig& kept, const IntfConfig& wanted, bool equal) {
  if (equal) return Match::Keep;
  if (kept.socket_buffer_size != wanted.socket_buffer_size) return Match::Reopen;
  return Match::TakeInPlace;
}

Match Compare(UdpInterface& listener, const UdpIntfConfig& wanted) {
  const UdpIntfConfig kept = listener.Entry();
  return Compare(kept, wanted, UdpInterface::SameConfig(kept, wanted));
}

Match Compare(TcpInterface& listener, const TcpIntfConfig& wanted) {
  const StreamIntfConfig kept = listener.Entry();
  return Compare(kept, wanted, kept == static_cast<const StreamIntfConfig&>(wanted));
}

Match Compare(TlsInterface& listener, const TlsIntfConfig& wanted) {
  const TlsIntfConfig kept = listener.TlsEntry();
  return Compare(kept, wanted, kept == wanted);
}

// Whether the listener took the entry; false asks for a new listener.
bool TakeInPlace(UdpInterface& listener, const UdpIntfConfig& wanted) {
  listener.UpdateEntry(wanted);
  return true;
}

bool TakeInPlace(TcpInterface& listener, const TcpIntfConfig& wanted) {
  listener.UpdateEntry(wanted);
  return true;
}

// A TLS listener refuses a change to the options its TLS context was built from.
bool TakeInPlace(TlsInterface& listener, const TlsIntfConfig& wanted) {
  return listener.UpdateConfig(wanted);
}

}  // namespace

std::string ReceiverEntryName(std::string_view protocol, const IntfConfig& entry) {
  std::string name(protocol);
  name += '/';
  if (entry.addr.find(':') != std::string::npos) {
    name += '[' + entry.addr + ']';
  } else {
    name += entry.addr;
  }
  name += ':' + std::to_string(entry.port);
  return name;
}

std::string ReceiverRecordName(std::string_view protocol, const IntfConfig& entry) {
  return std::string(protocol) + '/' + entry.addr + '/' + std::to_string(entry.port);
}

std::string TlsClientDirName(const IntfConfig& entry) {
  std::string name = entry.addr;
  std::replace(name.begin(), name.end(), ':', '-');
  return name + '_' + std::to_string(entry.port);
}

struct SyslogReceiver::Impl {
  Impl(std::uint64_t count, MessageCallback cb, FlowGate flow_gate, DropCallback drop_callback)
      : thread_count(count),
        callback(std::move(cb)),
        gate(std::move(flow_gate)),
        dropped(std::move(drop_callback)),
        threads(count),
        retry_timer(ioc) {}

  template <class Listener, class Entry>
  void Reconcile(std::string_view protocol, std::vector<std::shared_ptr<Listener>>& live,
                 std::vector<Entry>& entries);
  template <class Listener, class Entry>
  void CreateInterfaces(std::string_view protocol, std::vector<Entry> entries,
                        std::vector<std::shared_ptr<Listener>>& live,
                        std::vector<Entry>& failures, bool apply);
  // `name`: the entry's name for the log line; `record_name`: its name in the status.
  void OnCreateFailed(std::string name, std::string record_name, int code, std::string message);
  bool AnyPending() const;
  void ArmRetryTimer();
  void OnRetryTimer(const error_code& ec, std::uint64_t armed_generation);
  void RetryFailed();
  void StartThreads();
  void ThreadBody(std::size_t index);
  void JoinThreads();
  // Stops every listener and empties the lists; returns the stream listeners, whose sessions
  // may still be draining.
  std::vector<std::shared_ptr<StreamInterface>> StopAll();

  const std::uint64_t thread_count;
  const MessageCallback callback;
  const FlowGate gate;  // stream listeners only: a datagram cannot be held back
  const DropCallback dropped;

  // Declared before everything that refers to it, so it goes last: its destructor drops the
  // handlers that still hold listeners.
  asio::io_context ioc;

  // Serialises Apply and the destructor; guards the thread slots. I/O threads never take it.
  std::mutex apply_mutex;
  std::vector<std::thread> threads;  // one slot per thread; empty until started

  // The number of started threads that have not returned yet, for the destructor's deadline.
  std::mutex running_mutex;
  std::condition_variable running_cv;
  std::size_t running = 0;

  mutable std::mutex mutex;
  asio::steady_timer retry_timer;
  std::uint64_t generation = 0;
  std::uint32_t bind_retry_interval = 5;
  std::vector<std::shared_ptr<UdpInterface>> udp;
  std::vector<std::shared_ptr<TcpInterface>> tcp;
  std::vector<std::shared_ptr<TlsInterface>> tls;
  std::vector<UdpIntfConfig> pending_udp;
  std::vector<TcpIntfConfig> pending_tcp;
  std::vector<TlsIntfConfig> pending_tls;
  std::vector<InterfaceInfo> failed;
};

template <class Listener, class Entry>
void SyslogReceiver::Impl::Reconcile(std::string_view protocol,
                                     std::vector<std::shared_ptr<Listener>>& live,
                                     std::vector<Entry>& entries) {
  std::vector<std::shared_ptr<Listener>> kept;
  std::size_t destroyed = 0;
  for (std::shared_ptr<Listener>& listener : live) {
    // The first entry with the same address text and port; "::" and "::0" are different
    // entries even though they bind the same address.
    const auto match = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
      return listener->IsSameEndpoint(entry);
    });
    bool keep = false;
    if (match != entries.end()) {
      switch (Compare(*listener, *match)) {
        case Match::Keep: keep = true; break;
        case Match::TakeInPlace: keep = TakeInPlace(*listener, *match); break;
        case Match::Reopen: break;  // the entry stays, to be opened anew below
      }
      if (keep) entries.erase(match);
    }
    if (keep) {
      kept.push_back(std::move(listener));
    } else {
      // Closed now, so that its replacement can bind the port; the object goes with its last
      // handler.
      if constexpr (std::is_base_of_v<StreamInterface, Listener>) {
        listener->Stop(match == entries.end() ? SessionEnd::ListenerRemoved
                                              : SessionEnd::ListenerReopened);
      } else {
        listener->Stop();
      }
      ++destroyed;
    }
  }
  live = std::move(kept);
  if (destroyed != 0) {
    spdlog::debug("[Receiver] {} {} interface(s) have been destroyed.", destroyed, protocol);
  }
}

template <class Listener, class Entry>
void SyslogReceiver::Impl::CreateInterfaces(std::string_view protocol, std::vector<Entry> entries,
                                            std::vector<std::shared_ptr<Listener>>& live,
                                            std::vector<Entry>& failures, bool apply) {
  std::size_t created = 0;
  for (Entry& entry : entries) {
    std::string name = ReceiverEntryName(protocol, entry);
    int code = 0;
    std::string message;
    try {
      auto listener = [&] {
        if constexpr (std::is_same_v<Listener, UdpInterface>) {
          return Listener::Create(ioc, entry, callback, dropped);
        } else {
          return Listener::Create(ioc, entry, callback, gate, dropped);
        }
      }();
      if (listener) {
        live.push_back(std::move(*listener));
        ++created;
        const std::string record_name = ReceiverRecordName(protocol, entry);
        std::erase_if(failed,
                      [&](const InterfaceInfo& record) { return record.name == record_name; });
        continue;
      }
      const error_code ec = listener.error();
      code = ec.value();
      // A retry reports nothing, so it does not walk the process table either.
      if (apply) {
        if (ec == boost::system::errc::address_in_use) {
          message = "Another service or application uses this protocol/network address/port. ";
          if (auto owner = FindPortOwner(protocol == kUdp, entry.port)) {
            message += "Occupied by: " + *owner + '.';
          } else {
            message += core::ErrorMessage(ec);
          }
        } else {
          message = core::ErrorMessage(ec);
        }
      }
    } catch (const std::exception& e) {
      message = core::ExceptionMessage(e);
    } catch (...) {
      message = "Unexpected error.";
    }
    std::string record_name = ReceiverRecordName(protocol, entry);
    failures.push_back(std::move(entry));
    if (apply)
      OnCreateFailed(std::move(name), std::move(record_name), code, std::move(message));
  }
  if (created != 0) {
    spdlog::debug("[Receiver] {} {} interface(s) have been created.", created, protocol);
  }
}

void SyslogReceiver::Impl::OnCreateFailed(std::string name, std::string record_name, int code,
                                          std::string message) {
  spdlog::error("[Receiver] Failed to create interface {}. Error {}: {}", name, code, message);
  InterfaceInfo record;
  record.status = 2;
  record.name = std::move(record_name);
  // Kept as reported: InterfaceInfo::AppendJson escapes it when the status file is written.
  record.error = std::move(message);
  failed.push_back(std::move(record));
}

bool SyslogReceiver::Impl::AnyPending() const {
  return !pending_udp.empty() || !pending_tcp.empty() || !pending_tls.empty();
}

void SyslogReceiver::Impl::ArmRetryTimer() {
  if (bind_retry_interval == 0 || !AnyPending()) return;
  using clock = std::chrono::steady_clock;
  const clock::time_point now = clock::now();
  const auto interval = std::chrono::seconds(bind_retry_interval);
  const clock::time_point expiry = interval < clock::time_point::max() - now
                                       ? now + std::chrono::duration_cast<clock::duration>(interval)
                                       : clock::time_point::max();
  retry_timer.expires_at(expiry);
  retry_timer.async_wait(
      [this, armed = generation](const error_code& ec) { OnRetryTimer(ec, armed); });
}

void SyslogReceiver::Impl::OnRetryTimer(const error_code& ec, std::uint64_t armed_generation) {
  if (ec) return;
  std::lock_guard lock(mutex);
  // An apply or the destructor ran after this wait was armed: its lists are not ours.
  if (armed_generation != generation) return;
  RetryFailed();
  ArmRetryTimer();
}

void SyslogReceiver::Impl::RetryFailed() {
  CreateInterfaces(kUdp, std::exchange(pending_udp, {}), udp, pending_udp, false);
  CreateInterfaces(kTcp, std::exchange(pending_tcp, {}), tcp, pending_tcp, false);
  CreateInterfaces(kTls, std::exchange(pending_tls, {}), tls, pending_tls, false);
}

void SyslogReceiver::Impl::StartThreads() {
  for (std::size_t i = 0; i < threads.size(); ++i) {
    {
      std::lock_guard lock(running_mutex);
      ++running;
    }
    try {
      threads[i] = std::thread([this, i] { ThreadBody(i); });
    } catch (...) {
      std::lock_guard lock(running_mutex);
      --running;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "[Receiver] cannot start an I/O thread");
    }
  }
}

void SyslogReceiver::Impl::ThreadBody(std::size_t index) {
  spdlog::debug("[Receiver] Thread {}/{} has been started.", index + 1, thread_count);
  for (;;) {
    // run() may be called again after a handler threw: one bad handler must not take the
    // thread, and with it every listener's progress, away.
    try {
      ioc.run();
      break;
    } catch (const std::exception& e) {
      spdlog::error("[Receiver] Thread {}/{}: a handler failed: {}", index + 1, thread_count,
                    core::ExceptionMessage(e));
    } catch (...) {
      spdlog::error("[Receiver] Thread {}/{}: a handler failed: {}", index + 1, thread_count,
                    "Unexpected error.");
    }
  }
  spdlog::debug("[Receiver] Thread {}/{} has been stopped.", index + 1, thread_count);
  std::lock_guard lock(running_mutex);
  --running;
  running_cv.notify_all();
}

void SyslogReceiver::Impl::JoinThreads() {
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!threads[i].joinable()) continue;
    spdlog::debug("[Receiver] Waiting for thread {}/{} to finish...", i + 1, thread_count);
    threads[i].join();
    spdlog::debug("[Receiver] Thread {}/{} has finished its work.", i + 1, thread_count);
    threads[i] = std::thread();
  }
}

std::vector<std::shared_ptr<StreamInterface>> SyslogReceiver::Impl::StopAll() {
  std::vector<std::shared_ptr<StreamInterface>> streams;
  for (auto& listener : udp) listener->Stop();
  udp.clear();
  pending_udp.clear();
  for (auto& listener : tcp) {
    listener->Stop();
    streams.push_back(listener);
  }
  tcp.clear();
  pending_tcp.clear();
  for (auto& listener : tls) {
    listener->Stop();
    streams.push_back(listener);
  }
  tls.clear();
  pending_tls.clear();
  failed.clear();
  return streams;
}

SyslogReceiver::SyslogReceiver(std::uint64_t thread_count, MessageCallback callback,
                               FlowGate gate, DropCallback dropped)
    : impl_(std::make_unique<Impl>(thread_count, std::move(callback), std::move(gate),
                                   std::move(dropped))) {
  // Without work run() returns at once and leaves the context stopped: the first apply that
  // has work starts the threads.
  impl_->ioc.run();
}

SyslogReceiver::~SyslogReceiver() {
  Impl& r = *impl_;
  std::lock_guard apply_lock(r.apply_mutex);
  {
    std::lock_guard lock(r.mutex);
    ++r.generation;
    r.retry_timer.cancel();
    // Whoever wanted the clients' last messages has called Close() before.
    for (const auto& listener : r.StopAll()) listener->EndDelivery();
  }
  // The closed listeners' handlers see operation_aborted and return; then the threads run out
  // of work and end by themselves. Whatever is still running at the deadline is dropped.
  {
    std::unique_lock lock(r.running_mutex);
    if (!r.running_cv.wait_for(lock, kShutdownDeadline, [&] { return r.running == 0; })) {
      spdlog::warn("[Receiver] I/O threads did not finish in time; stopping them.");
    }
  }
  r.ioc.stop();
  r.JoinThreads();
}

void SyslogReceiver::Close(std::chrono::milliseconds limit) {
  Impl& r = *impl_;
  std::lock_guard apply_lock(r.apply_mutex);
  std::vector<std::shared_ptr<StreamInterface>> streams;
  {
    std::lock_guard lock(r.mutex);
    ++r.generation;
    r.retry_timer.cancel();
    streams = r.StopAll();
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto draining = [&streams] {
    return std::any_of(streams.begin(), streams.end(),
                       [](const auto& listener) { return listener->SessionCount() != 0; });
  };
  while (draining() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const auto& listener : streams) listener->EndDelivery();
}

void SyslogReceiver::Apply(SyslogReceiverConfig config) {
  spdlog::debug("[Receiver] Applying new configuration...");
  Impl& r = *impl_;
  std::lock_guard apply_lock(r.apply_mutex);
  // While the lists change, the closed listeners' last handlers must not let the context stop
  // between the check for a stopped context and the arming of the retry timer: a timer armed
  // on a context that has just stopped would never fire.
  auto hold = asio::make_work_guard(r.ioc);
  const bool empty = config.udp.empty() && config.tcp.empty() && config.tls.empty();
  std::vector<std::string> tls_dirs;
  bool start_threads = false;
  {
    std::lock_guard lock(r.mutex);
    ++r.generation;
    r.retry_timer.cancel();
    r.failed.clear();
    r.pending_udp.clear();
    r.pending_tcp.clear();
    r.pending_tls.clear();
    r.bind_retry_interval = config.bind_retry_interval;

    r.Reconcile(kUdp, r.udp, config.udp);
    r.CreateInterfaces(kUdp, std::move(config.udp), r.udp, r.pending_udp, true);
    r.Reconcile(kTcp, r.tcp, config.tcp);
    r.CreateInterfaces(kTcp, std::move(config.tcp), r.tcp, r.pending_tcp, true);

    for (const TlsIntfConfig& entry : config.tls) tls_dirs.push_back(TlsClientDirName(entry));
    r.Reconcile(kTls, r.tls, config.tls);
    r.CreateInterfaces(kTls, std::move(config.tls), r.tls, r.pending_tls, true);

    const bool live = !r.udp.empty() || !r.tcp.empty() || !r.tls.empty();
    // No thread running on a context that is not stopped: an earlier apply failed to start
    // its threads, and this one must not leave the listeners without any.
    bool idle = r.ioc.stopped();
    if (!idle) {
      std::lock_guard running_lock(r.running_mutex);
      idle = r.running == 0;
    }
    start_threads = idle && (live || (r.AnyPending() && r.bind_retry_interval != 0));
    r.ArmRetryTimer();  // on a stopped context it waits for the threads started below
  }
  // The empty configuration closes listeners at stop or while the storage is away; the TLS
  // entries are still in the configuration file then, and so are their allow-lists.
  if (!empty) core::RemoveStaleTlsClientDirs(tls_dirs);
  if (start_threads) {
    // The context is stopped (or has no thread), so the old threads have left run() or are
    // about to: the join is short, and it must come before restart(), which would let a
    // leaving thread run on.
    r.JoinThreads();
    r.ioc.restart();
    r.StartThreads();
  }
}

std::vector<InterfaceInfo> SyslogReceiver::GetStatus() const {
  const Impl& r = *impl_;
  std::lock_guard lock(r.mutex);
  std::vector<InterfaceInfo> records;
  records.reserve(r.udp.size() + r.tcp.size() + r.tls.size() + r.failed.size());
  for (const auto& listener : r.udp) records.push_back(listener->GetStatus());
  for (const auto& listener : r.tcp) records.push_back(listener->GetStatus());
  for (const auto& listener : r.tls) records.push_back(listener->GetStatus());
  records.insert(records.end(), r.failed.begin(), r.failed.end());
  return records;
}

SyslogReceiver::ListenerCount SyslogReceiver::CountListeners() const {
  const Impl& r = *impl_;
  std::lock_guard lock(r.mutex);
  ListenerCount count;
  count.open = r.udp.size() + r.tcp.size() + r.tls.size();
  count.configured =
      count.open + r.pending_udp.size() + r.pending_tcp.size() + r.pending_tls.size();
  return count;
}

}  // namespace syslog
