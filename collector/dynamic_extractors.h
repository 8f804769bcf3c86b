#pragma once
// Originator id extractors: for senders inside a configured address range (relays, proxies) the
// originator id is taken from the message text instead of the sender's address.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "collector/collector_config.h"

namespace core {

// Ids longer than this are cut: the id is a key of the originators table and a display text.
inline constexpr std::size_t kMaxOriginatorId = 255;

struct DynamicExtractor {
  // From the message text (without its priority prefix) to an id; empty when none is found.
  std::function<std::string(std::string_view)> extract;
  boost::asio::ip::address addr_min;
  boost::asio::ip::address addr_max;
  bool discard = false;  // discard_if_unable_to_extract
  bool create = true;    // create_originators of the rule

  // IPv4 orders before IPv6, IPv4 by value, IPv6 by bytes and then scope id.
  bool Contains(const boost::asio::ip::address& sender) const {
    return !(sender < addr_min) && !(addr_max < sender);
  }
};

class DynamicExtractors {
 public:
  DynamicExtractors() = default;
  // One extractor per rule, in order; a rule that cannot be built is logged and left out.
  explicit DynamicExtractors(const DynamicOriginatorsCfg& config);

  // Throws std::exception with the reason for an address that does not parse, a type that is
  // not available and an expression that does not compile.
  static DynamicExtractor CreateDynamicExtractor(const DynamicOriginatorCfg& rule);

  // The first extractor whose range holds `sender`, or null.
  const DynamicExtractor* Find(const boost::asio::ip::address& sender) const;

  bool CreateOriginators() const { return create_originators_; }
  std::size_t Size() const { return extractors_.size(); }

 private:
  bool create_originators_ = true;
  std::vector<DynamicExtractor> extractors_;
};

// The extraction functions of the rule types, exposed for their tests.
std::string ExtractRfc5424Host(std::string_view text);     // type 2
std::string ExtractRfc5424HostApp(std::string_view text);  // type 3

}  // namespace core
