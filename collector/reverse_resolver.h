#pragma once
// core::ReverseResolver: the host name of an originator's address, for the name of a newly
// registered originator. A system lookup can hang for as long as the DNS servers take, and it
// would hold up every queued message behind it; so lookups run on a worker thread of their own,
// the caller waits at most the time-out, and results (names and failures alike) are cached, so
// an address that does not answer costs one time-out per cache period, not one per message.
//
// Invariants: (1) the cache, the queue and the in-flight set change only under the shared
// mutex; (2) the worker owns a reference to the shared state, so it may finish a lookup after
// the resolver is gone (it is detached, never joined: a stop never waits for DNS); (3) at most
// `max_queued` addresses wait for the worker; further ones fail at once; (4) at most
// `max_queued` answers to background requests wait to be taken.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace core {

// A blocking reverse lookup through the network library's resolver on a private I/O context;
// the empty text when the address has no name or the lookup fails.
std::string SystemReverseLookup(const boost::asio::ip::address& address);

class ReverseResolver {
 public:
  // Runs on the worker thread; may block.
  using Lookup = std::function<std::string(const boost::asio::ip::address&)>;

  struct Options {
    std::chrono::milliseconds timeout{2000};
    std::chrono::seconds name_ttl{3600};     // a found name is reused this long
    std::chrono::seconds failure_ttl{300};   // an address without a name is not asked again
    std::size_t max_entries = 10000;         // the cache starts afresh when it reaches this
    std::size_t max_queued = 256;
  };

  ReverseResolver();
  explicit ReverseResolver(Lookup lookup, Options options);
  ~ReverseResolver();
  ReverseResolver(const ReverseResolver&) = delete;
  ReverseResolver& operator=(const ReverseResolver&) = delete;

  // The host name of the address `id`; empty when `id` is not an IP address, the lookup fails,
  // or it takes longer than the time-out (a late answer still fills the cache).
  std::string Resolve(std::string_view id);

  // Without waiting: the cached name of the address `id` when a fresh answer is cached (empty
  // when the address is known to have none); otherwise nothing, and the lookup is queued (when
  // `id` is an address and there is room) so that its name, if it has one, comes out of
  // TakeAnswers later.
  std::optional<std::string> Request(std::string_view id);
  // True when TakeAnswers has something; cheap enough to ask for every message.
  bool HasAnswers() const;
  // The names found for requested addresses since the last call, as (id as requested, name).
  // Addresses without a name are left out.
  std::vector<std::pair<std::string, std::string>> TakeAnswers();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace core
