/*
 * Turns addresses into host names through one detached worker thread, which takes addresses from a
 * queue, looks them up with the mutex released and files the results in a cache. Resolve waits on
 * the condition variable for its cache entry, while Request leaves a note in `wanted` that makes
 * the worker add the name to `answers` for TakeAnswers. Everything lives in Shared, which the
 * worker co-owns, so a lookup still running when the resolver is destroyed has valid state to
 * return to.
 */
#include "collector/reverse_resolver.h"

#include <atomic>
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
  // Port 0 is a filler: an endpoint needs one, but only the host name of the result is used.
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
  // Keyed by the address's canonical text. An entry with an empty name records a failed lookup.
  std::unordered_map<std::string, Entry> cache;
  // Holds an address from queueing until its result is cached, so it also covers the one the
  // worker has already taken off the queue.
  std::unordered_set<std::string> in_flight;
  std::deque<std::pair<std::string, ip::address>> queue;
  // Background requests: address key -> the id as the caller wrote it, and the answers found.
  std::unordered_map<std::string, std::string> wanted;
  std::vector<std::pair<std::string, std::string>> answers;
  // Lets HasAnswers look without taking the mutex; it is written only with the mutex held,
  // together with `answers`.
  std::atomic<bool> has_answers{false};
  bool worker_started = false;
  bool stop = false;

  // Caller holds mutex. Queues a lookup unless one is under way; false when there is no room
  // or no worker.
  bool Enqueue(const std::shared_ptr<Shared>& self, const std::string& key,
               const ip::address& address) {
    // Tested before the room check, so a second request for an address under way joins it even
    // when the queue is full.
    if (in_flight.contains(key)) return true;
    if (queue.size() >= options.max_queued) return false;
    if (!worker_started) {
      try {
        // The new thread blocks on the mutex the caller holds, so it first sees the queue with the
        // address already in it. A failed start leaves nothing queued, and the next call tries
        // again.
        std::thread(Shared::Work, self).detach();
      } catch (const std::system_error&) {
        return false;
      }
      worker_started = true;
    }
    queue.emplace_back(key, address);
    in_flight.insert(key);
    // Callers of Resolve wait on the same condition variable as the worker, so waking just one
    // thread could pick a caller and leave the worker asleep.
    changed.notify_all();
    return true;
  }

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
      // Stopping wins over a filled queue: addresses still waiting are dropped.
      if (self->stop) return;
      auto [key, address] = std::move(self->queue.front());
      self->queue.pop_front();
      // The lookup may block for long; holding the mutex here would stall each caller of Resolve
      // and Request.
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
      if (auto w = self->wanted.find(key); w != self->wanted.end()) {
        // This has to come before the cache entry is stored, because that moves `name` away.
        if (!name.empty()) {
          self->answers.emplace_back(std::move(w->second), name);
          self->has_answers = true;
        }
        self->wanted.erase(w);
      }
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
  // Different spellings share one entry: "0:0:0:0:0:0:0:1" and "::1" both give the key "::1".
  const std::string key = address.to_string();

  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  if (const auto* entry = s.Fresh(key)) return entry->name;
  if (!s.Enqueue(shared_, key, address)) return {};
  const auto deadline = Clock::now() + s.options.timeout;
  // The predicate asks for this key's entry because the worker signals after each lookup,
  // whichever address it was for.
  s.changed.wait_until(lock, deadline, [&] { return s.Fresh(key) != nullptr; });
  const auto* entry = s.Fresh(key);
  return entry ? entry->name : std::string();
}

std::optional<std::string> ReverseResolver::Request(std::string_view id) {
  boost::system::error_code ec;
  const ip::address address = ip::make_address(std::string(id), ec);
  if (ec) return std::string();  // not an address: never has a name
  const std::string key = address.to_string();

  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  if (const auto* entry = s.Fresh(key)) return entry->name;
  // Counts requests not yet answered along with answers not yet taken, since each of the former
  // may become one of the latter. With a limit of 256, 200 wanted and 56 untaken refuse the next.
  if (s.wanted.size() + s.answers.size() >= s.options.max_queued) return std::nullopt;
  // A repeated request for the same address keeps the id of the first, so it yields one answer.
  if (s.Enqueue(shared_, key, address)) s.wanted.try_emplace(key, id);
  return std::nullopt;
}

bool ReverseResolver::HasAnswers() const { return shared_->has_answers.load(); }

std::vector<std::pair<std::string, std::string>> ReverseResolver::TakeAnswers() {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  // Cleared under the mutex together with the list, so an answer added afterwards raises the flag
  // again.
  s.has_answers = false;
  return std::exchange(s.answers, {});
}

}  // namespace core
