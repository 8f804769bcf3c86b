#pragma once
// The syslog-over-TLS listener: a stream listener whose sessions run a TLS handshake under a
// time limit and check the client's certificate against the listener's CA, fingerprint and
// name allow-lists before any message is read.
// Invariants: (1) the TLS context (certificate, key, versions, verification mode, trust store)
// is complete before the first accept and never changes afterwards; a change to any of it goes
// through a new listener; (2) the key's password lives only for the key load.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/system/result.hpp>

#include "syslog/receiver/stream_interface.h"

namespace syslog {

struct TlsListenerShared;  // context, options and allow-lists, shared with the sessions

class TlsInterface final : public StreamInterface {
 public:
  // Opens a listener for `entry` and starts accepting on `ioc`'s threads. Errors: those of
  // TcpInterface::Create; system error 22 (invalid argument) when `tls.certificate` is empty
  // or not a valid certificate name; the file's system error (2 when missing) or the TLS
  // library's error when the certificate chain or the key cannot be loaded (a wrong or missing
  // key password included). Every failure is logged. Call Stop() before letting go of it.
  // Sessions stop reading while `gate` reports congestion; `dropped` as for TcpInterface.
  static boost::system::result<std::shared_ptr<TlsInterface>> Create(
      boost::asio::io_context& ioc, const TlsIntfConfig& entry, MessageCallback callback,
      FlowGate gate = {}, DropCallback dropped = {});

  TlsInterface(boost::asio::io_context& ioc, const TlsIntfConfig& entry,
               MessageCallback callback, FlowGate gate = {},
               DropCallback dropped = {});  // for make_shared; use Create()
  ~TlsInterface() override;

  // Takes a changed entry for the same address and port in place and returns true, or returns
  // false when the listener must be replaced: the socket buffer size or an option that shapes
  // the TLS context differs (TlsOptions::DiffersForContext). Only the other stream settings,
  // `refresh_interval` and `timeout` change in place; open sessions keep their handshake
  // limit. Any thread.
  bool UpdateConfig(const TlsIntfConfig& entry);

  // A copy of the entry the listener runs with. Any thread.
  TlsIntfConfig TlsEntry() const;

 private:
  std::shared_ptr<StreamSession> CreateSession(AcceptedSocket& client,
                                               const StreamIntfConfig& entry) override;
  // A TLS client sends messages only after its handshake, which a refused one never gets.
  bool MessagesBeforeAccept() const override { return false; }
  boost::system::error_code BuildContext(const TlsIntfConfig& entry);
  void StartAllowLists(const TlsOptions& options);

  const std::string addr_;    // the configured text and port name the allow-list folder
  const std::uint16_t port_;
  std::shared_ptr<TlsListenerShared> shared_;  // set by Create before the listener opens
};

}  // namespace syslog
