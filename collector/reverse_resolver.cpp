#include "collector/reverse_resolver.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace core {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;

std::string SystemReverseLookup(const ip::address& address) {
  boost::asio::io_context ioc;
  ip::tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  auto results = resolver.resolve(ip::tcp::endpoint(address, 0), ec);
  if (ec || results.empty()) return {};
  return results.begin()->host_name();
}

struct ReverseResolver::Shared {
  struct Entry {
    std::string name;
    Clock::time_point expires;
  };

  Lookup lookup;
  Options options;
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<std::string, Entry> cache;
  std::unordered_set<std::string> in_flight;
  std::deque<std::pair<std::string, ip::address>> queue;
  bool worker_started = false;
  bool stop = false;

  // Caller holds mutex.
  const Entry* Fresh(const std::string& key) const {
    auto it = cache.find(key);
    if (it == cache.end() || it->second.expires <= Clock::now()) return nullptr;
    return &it->second;
  }

  static void Work(std::shared_ptr<Shared> self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      self->changed.wait(lock, [&] { return self->stop || !self->queue.empty(); });
      if (self->stop) return;
      auto [key, address] = std::move(self->queue.front());
      self->queue.pop_front();
      lock.unlock();
      std::string name;
      try {
        name = self->lookup(address);
      } catch (...) {
        name.clear();
      }
      lock.lock();
      if (self->cache.size() >= self->options.max_entries) self->cache.clear();
      const auto ttl = name.empty() ? self->options.failure_ttl : self->options.name_ttl;
      self->cache[key] = Entry{std::move(name), Clock::now() + ttl};
      self->in_flight.erase(key);
      self->changed.notify_all();
    }
  }
};

ReverseResolver::ReverseResolver() : ReverseResolver(SystemReverseLookup, Options{}) {}

ReverseResolver::ReverseResolver(Lookup lookup, Options options)
    : shared_(std::make_shared<Shared>()) {
  shared_->lookup = lookup ? std::move(lookup) : Lookup(SystemReverseLookup);
  shared_->options = options;
}

ReverseResolver::~ReverseResolver() {
  std::lock_guard lock(shared_->mutex);
  shared_->stop = true;
  shared_->changed.notify_all();
}

std::string ReverseResolver::Resolve(std::string_view id) {
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(id), ec);
  if (ec) return {};
  const std::string key = address.to_string();

  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (const auto* entry = s.Fresh(key)) return entry->name;
  if (!s.in_flight.contains(key)) {
    if (s.queue.size() >= s.options.max_queued) return {};
    if (!s.worker_started) {
      try {
        std::thread(Shared::Work, shared_).detach();
      } catch (const std::system_error&) {
        return {};
      }
      s.worker_started = true;
    }
    s.queue.emplace_back(key, address);
    s.in_flight.insert(key);
    s.changed.notify_all();
  }
  const auto deadline = Clock::now() + s.options.timeout;
  s.changed.wait_until(lock, deadline, [&] { return s.Fresh(key) != nullptr; });
  const auto* entry = s.Fresh(key);
  return entry ? entry->name : std::string();
}

}  // namespace core
