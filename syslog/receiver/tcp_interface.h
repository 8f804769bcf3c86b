#pragma once
// The plain TCP syslog listener.

#include <memory>

#include <boost/system/result.hpp>

#include "syslog/receiver/stream_interface.h"

namespace syslog {

class TcpInterface final : public StreamInterface {
 public:
  // Opens a listener for `entry` and starts accepting on `ioc`'s threads. Errors: the address
  // does not parse, or the failing socket call's error (errc::address_in_use when the port is
  // taken). Sessions stop reading while `gate` reports congestion; `dropped` hears of the messages a
  // session had to discard when it ended. Call Stop() before letting go of the result.
  static boost::system::result<std::shared_ptr<TcpInterface>> Create(
      boost::asio::io_context& ioc, const TcpIntfConfig& entry, MessageCallback callback,
      FlowGate gate = {}, DropCallback dropped = {});

  TcpInterface(boost::asio::io_context& ioc, const TcpIntfConfig& entry,
               MessageCallback callback, FlowGate gate = {},
               DropCallback dropped = {});  // for make_shared; use Create()

 private:
  std::shared_ptr<StreamSession> CreateSession(AcceptedSocket& client,
                                               const StreamIntfConfig& entry) override;
};

}  // namespace syslog
