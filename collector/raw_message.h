#pragma once
// core::RawMessage: one accepted message on its way from a listener to the hourly files.

#include <cstdint>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace core {

struct RawMessage {
  std::int64_t time = 0;  // microseconds since 1970 UTC (the receive time)
  std::string text;       // the received text without its priority prefix
  boost::asio::ip::address sender;
  std::uint8_t priority = 0;  // facility * 8 + severity
  bool cleaned = false;       // the text has been through the preprocessor
};

}  // namespace core
