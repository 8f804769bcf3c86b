// The TLS listener and its session: the one translation unit that instantiates the Asio TLS
// stream templates of syslog sessions.

#include "syslog/receiver/tls_interface.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/secret_refs.h"
#include "core/text.h"
#include "core/tls_context.h"
#include "core/waits.h"
#include "syslog/receiver/detail_stream.h"
#include "syslog/receiver/log_limiter.h"
#include "syslog/receiver/tls_client_verify.h"

namespace syslog {
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// What the listener shares with its sessions; sessions hold it, so the context and the lists
// outlive the listener while a session still runs.
struct TlsListenerShared {
  TlsListenerShared(SSL_CTX* handle, const std::string& name)
      : context(handle), fingerprints(name), names(name) {}

  ssl::context context;  // complete before the first accept, read-only afterwards
  FingerprintsFile fingerprints;
  IdentityFile names;
  mutable std::mutex mutex;  // guards options
  TlsOptions options;        // new sessions take theirs from here
};

namespace {

error_code InvalidArgument() { return {EINVAL, boost::system::system_category()}; }

using core::TakeTlsError;

// Hands the key password to the library only to read a key, and only whole.
int PasswordCallback(char* buffer, int size, int rwflag, void* user) noexcept {
  const auto* password = static_cast<const std::string*>(user);
  if (rwflag != 0 || password == nullptr || size < 0 ||
      password->size() > static_cast<std::size_t>(size))
    return 0;
  std::memcpy(buffer, password->data(), password->size());
  return static_cast<int>(password->size());
}

std::string ListenerName(const TlsIntfConfig& entry) {
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(entry.addr, ec);
  return "TLS/" + (ec ? entry.addr : address.to_string()) + '/' + std::to_string(entry.port);
}

std::string OptionsSummary(const TlsOptions& o) {
  std::string text;
  if (o.min_protocol > 0) {
    static constexpr const char* kVersions[] = {"1.0. ", "1.1. ", "1.2. ", "1.3. "};
    text += "Min verison ";
    text += kVersions[std::clamp(o.min_protocol, 1, 4) - 1];
  }
  if (o.client_auth == 0) text += "Do not request client certificates. ";
  if (o.client_auth == 1) text += "Request client certificates (do not require). ";
  if (o.client_auth == 2) text += "Client certificates are required. ";
  if (o.client_auth != 0) {
    if (o.allow_self_signed) text += "Allow self-signed (fingerprints). ";
    if (!o.ca_certificate.empty()) text += "CA '" + o.ca_certificate + "'. ";
  }
  if (o.default_workarounds) text += "Default workarounds.";
  return text;
}

// Clamped so that a refresh period in seconds cannot overflow the clock's arithmetic.
std::chrono::seconds RefreshPeriod(std::int64_t seconds) {
  return std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, 365LL * 24 * 3600));
}

std::chrono::milliseconds HandshakeLimit(std::int64_t ms) {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, 24LL * 3600 * 1000));
}

// Once a handshake has settled on TLS 1.3, a client that sends no certificate where one is
// required finishes its handshake instead of being failed with an alert, so that the session
// can refuse it afterwards and count what it wrote behind its Finished (see
// TlsSession::DeferRefusal), and it is given no session ticket. Below TLS 1.3 the alert stays.
// Called by the library on the session's strand, inside the handshake: the version is settled
// once the certificate request is on its way (before that, it reads as the highest the server
// allows), and the client's certificate message has been read once its Finished is next.
void LetTls13ClientsWithoutCertificateFinish(const SSL* ssl, int where, int) noexcept {
  if ((where & SSL_CB_ACCEPT_LOOP) == 0) return;
  const OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
  if ((state != TLS_ST_SW_CERT_REQ && state != TLS_ST_SR_FINISHED) ||
      SSL_version(ssl) != TLS1_3_VERSION)
    return;
  SSL* session = const_cast<SSL*>(ssl);
  if (state == TLS_ST_SR_FINISHED) {
    if (SSL_get0_peer_certificate(ssl) == nullptr) SSL_set_num_tickets(session, 0);
    return;
  }
  const int mode = SSL_get_verify_mode(session);
  if ((mode & SSL_VERIFY_FAIL_IF_NO_PEER_CERT) == 0) return;
  SSL_set_verify(session, mode & ~SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                 SSL_get_verify_callback(session));
}

// The session runs every handler on its socket's strand and is owned by them. The handshake
// and the closing TLS shutdown run under the handshake limit, reads under the inactivity limit.
class TlsSession final : public StreamSession {
 public:
  TlsSession(std::shared_ptr<TlsListenerShared> shared, tcp::socket socket,
             const tcp::endpoint& peer, const StreamIntfConfig& entry, TlsOptions options,
             Deliver deliver)
      : StreamSession("TLS", peer.address(), peer.port(), entry, std::move(deliver)),
        shared_(std::move(shared)),
        options_(std::move(options)),
        limit_(HandshakeLimit(options_.timeout)),
        peer_(peer.address()),
        stream_(std::move(socket), shared_->context),
        timer_(stream_.get_executor()) {
    spdlog::trace("[Receiver] (Client {}) Session has been created. Maxumim message size = {}.",
                  Name(), MaxMsgLen());
  }

  ~TlsSession() override {
    // Reached without Close() only when the I/O context went away with handlers unrun.
    if (State() != SessionState::Disconnected) SetDisconnected();
    spdlog::trace("[Receiver] (Client {}) Session has been destroyed.", Name());
  }

  void Start() override {
    asio::post(stream_.get_executor(), [self = Self()] { self->WaitFirstByte(); });
  }

  // A session in its handshake is aborted; a Connected one stops reading (its unfinished
  // message is dropped) and closes with a TLS shutdown.
  void Disconnect() override {
    asio::post(stream_.get_executor(), [self = Self()] {
      if (self->State() == SessionState::New) {
        self->Cancel();
        return;
      }
      if (self->BeginDisconnect()) self->Cancel();
    });
  }

  void Drain(std::chrono::milliseconds limit, std::chrono::milliseconds quiet) override {
    asio::post(stream_.get_executor(),
               [self = Self(), limit, quiet] { self->BeginDrain(limit, quiet); });
  }

  // Never started, so no handshake: nothing the client sent can be read.
  void Refuse() override {
    SetStopping();
    Close();
  }

 protected:
  bool IsQuietEnd(const error_code& ec) const override {
    return ec == ssl::error::stream_truncated || StreamSession::IsQuietEnd(ec);
  }

 private:
  std::shared_ptr<TlsSession> Self() {
    return std::static_pointer_cast<TlsSession>(shared_from_this());
  }

  // A client may connect long before it has anything to send (some open their connection at
  // start and begin the handshake with their first message), so the handshake limit runs from
  // the client's first byte. Until then the connection is idle: it holds a place toward the
  // session limit, may be asked to leave to make room like an idle Connected session, and ends
  // at the inactivity limit when one is set.
  void WaitFirstByte() {
    if (State() != SessionState::New) return;
    Record()->SetSilent(true);
    if (DisconnectInactiveSec() != 0) SetTimeout(std::chrono::seconds(DisconnectInactiveSec()));
    stream_.lowest_layer().async_wait(
        tcp::socket::wait_read, [self = Self()](const error_code& ec) { self->OnFirstByte(ec); });
  }

  void OnFirstByte(const error_code& ec) {
    CancelTimer();
    Record()->SetSilent(false);
    if (ec || State() != SessionState::New) {
      Close();
      return;
    }
    // A client that leaves without a byte (a port check) has not failed a handshake.
    char first = 0;
    error_code peek_ec;
    const std::size_t peeked = stream_.next_layer().receive(
        asio::buffer(&first, 1), tcp::socket::message_peek, peek_ec);
    if (peek_ec == asio::error::would_block || peek_ec == asio::error::try_again) {
      WaitFirstByte();
      return;
    }
    if (peek_ec || peeked == 0) {
      SetEnd(peek_ec ? SessionEnd::ReadError : SessionEnd::ClientEnded);
      spdlog::trace("[Receiver] (Client {}) The client left before its TLS handshake.", Name());
      Close();
      return;
    }
    StartHandshake();
  }

  void StartHandshake() {
    if (options_.client_auth != 0) {
      // Called by the library for each certificate of the client's chain, inside the
      // handshake, on this strand; `this` is safe because the handshake handler holds us.
      stream_.set_verify_callback([this](bool preverified, ssl::verify_context& ctx) {
        bool allowed = false;
        try {
          allowed = VerifyClient(preverified, ctx.native_handle());
        } catch (const std::exception& e) {
          if (MayLog())
            spdlog::error("[Receiver] (Client {}) {}", Name(),
                          CutForLog(core::ExceptionMessage(e)));
        }
        return allowed || DeferRefusal();
      });
    }
    if (options_.client_auth == 2)
      SSL_set_info_callback(stream_.native_handle(), &LetTls13ClientsWithoutCertificateFinish);
    spdlog::trace("[Receiver] (Client {}) TLS handshake has been initiated (timeout = {} ms).",
                  Name(), limit_.count());
    handshaking_ = true;
    SetTimeout(limit_);
    stream_.async_handshake(ssl::stream_base::server,
                            [self = Self()](const error_code& ec) { self->OnHandshake(ec); });
  }

  void OnHandshake(const error_code& ec) {
    CancelTimer();
    handshaking_ = false;
    if (ec || State() != SessionState::New) {
      SetEnd(HandshakeEnd(ec));
      if (handshake_timed_out_) {
        if (MayLog()) {
          spdlog::debug(
              "[Receiver] (Client {}) The TLS handshake did not finish within {} ms of the "
              "client's first byte; the connection has been closed.",
              Name(), limit_.count());
        }
      } else if (ec && ec != asio::error::operation_aborted) {
        LogFailedHandshake(ec);
      }
      Close();
      return;
    }
    if (refusal_deferred_) {
      RefuseIdentity(SSL_R_CERTIFICATE_VERIFY_FAILED);
      return;
    }
    if (MissingRequiredCertificate()) {
      RefuseIdentity(SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE);
      return;
    }
    SetConnected();
    handshake_done_ = true;
    if (drain_after_handshake_)
      BeginDrain(drain_after_handshake_->first, drain_after_handshake_->second);
    StartRead();
  }

  void LogFailedHandshake(const error_code& ec) {
    if (!MayLog()) return;
    if (Stopping()) {
      spdlog::debug("[Receiver] (Client {}) TLS handshake has been failed. Error ({}): {}",
                    Name(), ec.value(), CutForLog(core::ErrorMessage(ec)));
    } else {
      spdlog::warn("[Receiver] (Client {}) TLS handshake has been failed. Error ({}): {}",
                   Name(), ec.value(), CutForLog(core::ErrorMessage(ec)));
    }
  }

  // The verify callback's answer for a client certificate the listener does not allow. A TLS
  // 1.3 client takes its handshake as done once it has sent its Finished and writes its
  // messages right behind it, before it could read an alert: were the handshake failed here,
  // the system would acknowledge those messages and the close drop them uncounted. So the
  // handshake goes on and the client is refused once it is over (RefuseIdentity). A TLS 1.2
  // client waits for our Finished, and the alert still reaches it before any message: false.
  bool DeferRefusal() {
    SSL* ssl = stream_.native_handle();
    if (SSL_version(ssl) != TLS1_3_VERSION) return false;
    refusal_deferred_ = true;
    SSL_set_num_tickets(ssl, 0);  // no ticket: a refused client must not resume a session
    return true;
  }

  // A TLS 1.3 client without the certificate the listener requires
  // (LetTls13ClientsWithoutCertificateFinish let it finish its handshake).
  bool MissingRequiredCertificate() {
    SSL* ssl = stream_.native_handle();
    return options_.client_auth == 2 && SSL_version(ssl) == TLS1_3_VERSION &&
           SSL_get0_peer_certificate(ssl) == nullptr;
  }

  // Ends a client refused for its certificate (`reason`, the library's reason code the failed
  // handshake would have had) once its handshake is over: logged as that failed handshake, and
  // what it wrote behind its Finished, as far as the system acknowledged it, is read and
  // counted (never delivered) before the reset. The client sees the connection end instead of
  // an alert.
  void RefuseIdentity(int reason) {
    SetRefused();
    LogFailedHandshake(error_code(static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, reason)),
                                  asio::error::get_ssl_category()));
    handshake_done_ = true;  // its records can be read now (DiscardUnread)
    SetEnd(SessionEnd::IdentityRefused);
    Close();
  }

  void StartRead() {
    if (MustPause()) {
      Pause();
      return;
    }
    if (DisconnectInactiveSec() != 0) SetTimeout(std::chrono::seconds(DisconnectInactiveSec()));
    stream_.async_read_some(asio::buffer(ReadPlace(), ReadRoom()),
                            [self = Self()](const error_code& ec, std::size_t bytes) {
                              self->OnReadComplete(ec, bytes);
                            });
  }

  void OnReadComplete(const error_code& ec, std::size_t bytes) {
    CancelTimer();
    if (ec == ssl::error::stream_truncated) SetEnd(SessionEnd::ClientEnded);
    // Asked to end (delivery has ended): the messages of this read are counted with the rest.
    if (State() != SessionState::Connected && bytes != 0) OnRead({}, bytes);
    if (State() == SessionState::Connected) {
      if (draining_ && bytes != 0) drain_clock_.Activity();
      if (drain_due_) {
        FinishDrain(ec, bytes);
        return;
      }
      if (OnRead(ec, bytes)) {
        StartRead();
        return;
      }
    }
    // A reset or a closed socket has nothing to say a close notification to, and a draining
    // session has closed its sending side already.
    if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe || draining_) {
      Close();
      return;
    }
    StartShutdown();
  }

  // The drain closes the sending side of the TCP connection under the TLS stream, without a TLS
  // close notification: the client sees the end of the stream, sends no more and closes, and
  // reading up to its close notification or its end means that our close cuts off nothing it
  // sent. The library would still decrypt the records a client sends after our notification, but
  // a client that does not read its connection (rsyslog) did not notice a notification sent
  // ahead of the end of the stream: it wrote on until the drain's bound and its system dropped
  // what it held at the reset, where on the end of the stream alone it closes at once.
  void BeginDrain(std::chrono::milliseconds limit, std::chrono::milliseconds quiet) {
    if (State() == SessionState::New) {
      // The client may have finished its part and sent messages already: the drain begins
      // when the handshake ends, and a handshake still going on after the quiet time is
      // aborted.
      if (drain_after_handshake_) return;
      SetStopping();
      drain_after_handshake_ = {limit, quiet};
      drain_clock_.Start(limit, quiet);
      OnDrainTimer();
      return;
    }
    if (State() != SessionState::Connected || draining_ || shutting_down_) return;
    draining_ = true;
    SetStopping();
    error_code ignored;
    stream_.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
    drain_clock_.Start(limit, quiet);
    OnDrainTimer();
  }

  void OnDrainTimer() {
    const SessionState state = State();
    if ((state != SessionState::Connected && state != SessionState::New) || drain_due_) return;
    if (paused_) drain_clock_.Activity();
    if (const auto next = drain_clock_.Next()) {
      drain_timer_.expires_at(*next);
      drain_timer_.async_wait([self = Self()](const error_code& ec) {
        if (!ec) self->OnDrainTimer();
      });
      return;
    }
    if (state == SessionState::New) {
      Cancel();  // the handshake fails and closes the session
      return;
    }
    drain_due_ = true;
    error_code ec;
    const std::size_t held = stream_.lowest_layer().available(ec);
    if (!ec) drain_clock_.TakeAtLeast(held);
    Cancel();  // the read or the pause in progress ends, and its handler reads the rest
  }

  // The bytes of the read that the drain's end cut short, then the last reads.
  void FinishDrain(const error_code& ec, std::size_t bytes) {
    const bool ended = ec && ec != asio::error::operation_aborted;
    if (ended) {
      OnRead(ec, bytes);  // the end of the stream delivered the pending bytes
      Close();
      return;
    }
    if (!OnRead({}, bytes)) {
      Close();
      return;
    }
    ReadRest();
  }

  // The drain's last reads (ReadLast), then the close; a paused step comes back here.
  void ReadRest() {
    error_code ec;
    stream_.lowest_layer().non_blocking(true, ec);
    const bool pause = ReadLast(
        drain_clock_, ec,
        [this](char* place, std::size_t room, error_code& read_ec) {
          return stream_.read_some(asio::buffer(place, room), read_ec);
        },
        [this] { return RecordInPart(); });
    if (pause) {
      Pause();
      return;
    }
    Close();
  }

  // Whether the TLS layer holds bytes of a record it cannot decrypt yet: in its own buffer, or
  // in the memory pipe between it and the socket. Asked after a read found nothing more.
  bool RecordInPart() {
    SSL* ssl = stream_.native_handle();
    BIO* in = SSL_get_rbio(ssl);
    return SSL_has_pending(ssl) == 1 || (in != nullptr && BIO_ctrl_pending(in) > 0);
  }

  void StartShutdown() {
    if (shutting_down_) return;
    DiscardRest({}, 0);  // messages held back when the session was asked to end
    shutting_down_ = true;
    SetDisconnecting();
    SetTimeout(limit_);
    stream_.async_shutdown([self = Self()](const error_code& ec) { self->OnShutdown(ec); });
  }

  void OnShutdown(const error_code& ec) {
    CancelTimer();
    if (ec && ec != asio::error::eof && ec != asio::error::operation_aborted &&
        ec != asio::error::connection_reset && ec != ssl::error::stream_truncated &&
        ec != asio::error::broken_pipe && MayLog()) {
      spdlog::warn("[Receiver] (Client {}) Error ({}) has occured during shutdown: {}", Name(),
                   ec.value(), CutForLog(core::ErrorMessage(ec)));
    }
    Close();
  }

  // One timer serves the handshake, the reads and the shutdown; a wait acts only while the
  // session is still in the step it was armed for. A limit of 0 expires at once.
  void SetTimeout(std::chrono::milliseconds limit) {
    const std::uint64_t step = ++step_;
    timer_.expires_after(limit);
    timer_.async_wait([self = Self(), step](const error_code& ec) { self->OnTimeout(ec, step); });
  }

  void CancelTimer() {
    ++step_;
    timer_.cancel();
  }

  void OnTimeout(const error_code& ec, std::uint64_t step) {
    if (ec || step != step_ || State() == SessionState::Disconnected) return;
    spdlog::trace("[Receiver] (Client {}) A timeout has occured.", Name());
    if (handshaking_ && State() == SessionState::New) handshake_timed_out_ = true;
    SetEnd(handshake_timed_out_ ? SessionEnd::HandshakeTimeout : SessionEnd::Idle);
    if (State() == SessionState::Connected && !shutting_down_) {
      // An idle client: ended as a stop ends it, so what it sent meanwhile is still delivered.
      BeginDrain(core::Wait(core::WaitId::StreamStopDrain),
                 core::Wait(core::WaitId::StreamStopQuiet));
      return;
    }
    Cancel();  // the pending operation completes with operation_aborted
  }

  // No read and no inactivity wait is pending while paused: the peer is not idle, we are not
  // listening. The wait is on the session's one timer, so Close() and Disconnect() end it.
  void Pause() {
    paused_ = true;
    ++step_;  // no earlier time-out acts during the pause
    timer_.expires_after(kFlowRecheck);
    timer_.async_wait([self = Self()](const error_code&) { self->OnPauseEnd(); });
  }

  void OnPauseEnd() {
    paused_ = false;
    if (State() == SessionState::Disconnected) return;
    if (drain_due_ && State() == SessionState::Connected) {
      ReadRest();
      return;
    }
    if (State() != SessionState::Connected) {
      StartShutdown();  // asked to end while paused: the held-back messages are dropped
      return;
    }
    ResumeHeld();
    StartRead();
  }

  void Cancel() {
    CancelSessionSocket(stream_.lowest_layer(), Name());
    if (paused_) timer_.cancel();
  }

  void Close() {
    SetDisconnecting();
    DiscardUnread();
    CloseSessionSocket(stream_.lowest_layer());
    timer_.cancel();
    drain_timer_.cancel();
    SetDisconnected();
  }

  // What the connection holds when the session closes is counted and discarded (DiscardRest):
  // the records a finished handshake lets the session read, unless a TLS shutdown has begun.
  // A record whose first part the TLS layer holds when the reads are over is counted as one
  // message.
  void DiscardUnread() {
    const bool readable = handshake_done_ && !shutting_down_;
    // The socket's bytes are records, whose messages are fewer bytes than that; the TLS layer
    // may hold up to a record taken from the socket already, and more may be on their way.
    const std::size_t budget =
        readable ? PrepareLastReads(stream_.lowest_layer(), kRecordSlack) : 0;
    std::function<bool()> in_part;
    if (readable) in_part = [this] { return RecordInPart(); };
    DiscardRest(
        [this](char* place, std::size_t room, error_code& read_ec) {
          return stream_.read_some(asio::buffer(place, room), read_ec);
        },
        budget, in_part);
  }

  static constexpr std::size_t kRecordSlack = 256 * 1024;

  // Why a failed handshake ended the session (a cause recorded before stays).
  SessionEnd HandshakeEnd(const error_code& ec) const {
    if (handshake_timed_out_) return SessionEnd::HandshakeTimeout;
    if (identity_refused_ ||
        (ec.category() == asio::error::get_ssl_category() &&
         ERR_GET_REASON(static_cast<unsigned long>(ec.value())) ==
             SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE))
      return SessionEnd::IdentityRefused;
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated)
      return SessionEnd::ClientEnded;
    if (ec == asio::error::connection_reset) return SessionEnd::ReadError;
    return SessionEnd::HandshakeFailed;
  }

  // The verdict on one certificate of the client's chain (depth 0 is the client's own).
  bool VerifyClient(bool preverified, X509_STORE_CTX* store) {
    const bool allowed = CheckClient(preverified, store);
    if (!allowed) identity_refused_ = true;
    return allowed;
  }

  bool CheckClient(bool preverified, X509_STORE_CTX* store) {
    const bool has_ca = !options_.ca_certificate.empty();
    const int depth = X509_STORE_CTX_get_error_depth(store);
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    // Without a CA every issuer passes: the client's own certificate decides.
    if (depth != 0) return has_ca ? preverified : true;
    if (certificate == nullptr) return options_.client_auth != 2;
    // The library may ask about the client's certificate more than once; ask the lists once.
    if (options_.allow_self_signed) {
      if (!fingerprint_verdict_) fingerprint_verdict_ = CheckFingerprint(certificate, !has_ca);
      if (*fingerprint_verdict_) return true;
    }
    if (!has_ca || !preverified) return false;
    if (!options_.match_client_ip_san && !options_.match_client_name) return true;
    if (!name_verdict_) name_verdict_ = CheckNames(certificate);
    return *name_verdict_;
  }

  bool CheckNames(X509* certificate) {
    const std::string common_name = GetSubjectCommonName(certificate);
    const bool name_ok = options_.match_client_name &&
                         shared_->names.Check(peer_, common_name, GetSubjectDnsNames(certificate));
    if (options_.match_client_ip_san && HasPeerIpSan(certificate)) return true;
    if (name_ok) return true;
    if (MayLog()) {
      spdlog::warn("[Receiver] (Client {}) Client certificate name check failed (CN: {}).",
                   Name(), CutForLog(common_name));
    }
    return false;
  }

  bool HasPeerIpSan(X509* certificate) const {
    const auto check = [certificate](const unsigned char* bytes, std::size_t size) {
      return X509_check_ip(certificate, bytes, size, 0) == 1;
    };
    if (peer_.is_v4()) return check(peer_.to_v4().to_bytes().data(), 4);
    const asio::ip::address_v6 v6 = peer_.to_v6();
    if (check(v6.to_bytes().data(), 16)) return true;
    return v6.is_v4_mapped() &&
           check(asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_bytes().data(), 4);
  }

  bool CheckFingerprint(X509* certificate, bool log_unknown) {
    std::optional<Sha1Digest> sha1;
    std::optional<Sha256Digest> sha256;
    unsigned int length = 0;
    Sha1Digest d1{};
    if (X509_digest(certificate, EVP_sha1(), d1.data(), &length) == 1 && length == d1.size())
      sha1 = d1;
    Sha256Digest d256{};
    if (X509_digest(certificate, EVP_sha256(), d256.data(), &length) == 1 &&
        length == d256.size())
      sha256 = d256;
    if (!sha1 && !sha256) {
      if (log_unknown && MayLog()) {
        spdlog::error("[Receiver] (Client {}) Failed to get the ceritificate fingerprint.",
                      Name());
      }
      return false;
    }
    if (shared_->fingerprints.IsAllowed(peer_, sha1, sha256)) return true;
    if (log_unknown && MayLog()) {
      spdlog::warn(
          "[Receiver] (Client {}) The received client certificate is unknown. Fingerprints: "
          "sha1:{} sha256:{}",
          Name(), sha1 ? DigestHex(sha1->data(), sha1->size()) : std::string("-"),
          sha256 ? DigestHex(sha256->data(), sha256->size()) : std::string("-"));
    }
    return false;
  }

  const std::shared_ptr<TlsListenerShared> shared_;
  const TlsOptions options_;
  const std::chrono::milliseconds limit_;  // handshake and shutdown
  const asio::ip::address peer_;
  ssl::stream<tcp::socket> stream_;
  asio::steady_timer timer_;
  std::uint64_t step_ = 0;  // identifies the operation a timer wait belongs to
  bool shutting_down_ = false;
  bool handshake_done_ = false;  // the handshake is over: Connected, or refused (RefuseIdentity)
  bool handshaking_ = false;          // the handshake runs (the client has sent its first byte)
  bool handshake_timed_out_ = false;  // the handshake limit ended it
  bool paused_ = false;  // the timer waits for the flow gate
  asio::steady_timer drain_timer_{stream_.get_executor()};  // the end of a drain
  DrainClock drain_clock_;
  bool draining_ = false;   // our side is closed; reading up to the client's end
  bool drain_due_ = false;  // the drain's wait is over: read the rest and close
  // A drain asked for during the handshake: its limit and quiet time.
  std::optional<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>>
      drain_after_handshake_;
  bool identity_refused_ = false;  // the verify callback refused a certificate
  bool refusal_deferred_ = false;  // refused, but only once the handshake is over (TLS 1.3)
  std::optional<bool> fingerprint_verdict_;
  std::optional<bool> name_verdict_;
};

}  // namespace

boost::system::result<std::shared_ptr<TlsInterface>> TlsInterface::Create(
    asio::io_context& ioc, const TlsIntfConfig& entry, MessageCallback callback, FlowGate gate,
    DropCallback dropped) {
  error_code ec;
  asio::ip::make_address(entry.addr, ec);
  if (ec) return ec;
  auto listener =
      std::make_shared<TlsInterface>(ioc, entry, std::move(callback), std::move(gate),
                                     std::move(dropped));
  // The context is complete before the socket accepts, so no session sees half of it.
  if (const error_code build_ec = listener->BuildContext(entry)) return build_ec;
  if (const error_code open_ec = listener->Open()) return open_ec;
  spdlog::info("[Receiver] (Interface {}) Interface has been created.", listener->Name());
  return listener;
}

TlsInterface::TlsInterface(asio::io_context& ioc, const TlsIntfConfig& entry,
                           MessageCallback callback, FlowGate gate, DropCallback dropped)
    : StreamInterface(ioc, "TLS", entry, std::move(callback), std::move(gate),
                      std::move(dropped)),
      addr_(entry.addr),
      port_(entry.port) {}

TlsInterface::~TlsInterface() = default;

error_code TlsInterface::BuildContext(const TlsIntfConfig& entry) {
  const TlsOptions& o = entry.tls;
  const std::string name = ListenerName(entry);
  ERR_clear_error();
  SSL_CTX* handle = SSL_CTX_new(TLS_server_method());
  if (handle == nullptr) return TakeTlsError();
  shared_ = std::make_shared<TlsListenerShared>(handle, name);  // owns the handle from here
  shared_->options = o;
  SSL_CTX_set_min_proto_version(handle, TLS1_VERSION);
  SSL_CTX_set_options(handle, SSL_OP_NO_COMPRESSION);
  // Idle sessions give their record buffers back (about 34 KiB each), so a thousand quiet
  // clients do not hold them.
  SSL_CTX_set_mode(handle, SSL_MODE_RELEASE_BUFFERS);
  // No session is resumed: each connection's handshake makes every client check. And no
  // TLS 1.3 session tickets: they arrive after the handshake, and a syslog client only writes.
  // Left unread on its side, they make its system answer its close with a reset that discards
  // what it wrote last: a client that reconnects on our end of stream loses that.
  if (const error_code ec = core::ResumeNoSessions(handle)) return ec;

  // The password is expanded for this load only and wiped afterwards.
  std::string password = core::ReadSecret(o.private_key_pwd);
  SSL_CTX_set_default_passwd_cb(handle, &PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(handle, &password);
  // The callback stays installed with no password: without one the library would prompt on
  // the terminal.
  const auto forget_password = [&] {
    SSL_CTX_set_default_passwd_cb_userdata(handle, nullptr);
    OPENSSL_cleanse(password.data(), password.size());
    password.clear();
  };

  if (o.certificate.empty()) {
    spdlog::error("[Receiver] (Interface {}) Path to the certificate is not set.", name);
    forget_password();
    return InvalidArgument();
  }
  auto path = core::GetCertificateFile(o.certificate);
  if (!path) {
    spdlog::error("[Receiver] (Interface {}) Failed to load certificate from file: {}. Error {}: {}",
                  name, o.certificate, path.error().value(), core::ErrorMessage(path.error()));
    forget_password();
    return path.error();
  }
  const std::string file = path->string();
  spdlog::debug("[Receiver] (Interface {}) Loading certificate from: {}", name, file);
  if (SSL_CTX_use_certificate_chain_file(handle, file.c_str()) != 1) {
    const error_code ec = TakeTlsError();
    spdlog::error("[Receiver] (Interface {}) Failed to load certificate from file: {}. Error {}: {}",
                  name, file, ec.value(), core::ErrorMessage(ec));
    forget_password();
    return ec;
  }
  spdlog::debug("[Receiver] (Interface {}) Loading private key from file: {}", name, file);
  const int key_loaded = SSL_CTX_use_PrivateKey_file(handle, file.c_str(), SSL_FILETYPE_PEM);
  forget_password();
  if (key_loaded != 1) {
    const error_code ec = TakeTlsError();
    spdlog::error("[Receiver] (Interface {}) Failed to load private key from: {}. Error {}: {}",
                  name, file, ec.value(), core::ErrorMessage(ec));
    return ec;
  }

  spdlog::debug("[Receiver] (Interface {}) TLS options: {}", name, OptionsSummary(o));

  if (o.default_workarounds) SSL_CTX_set_options(handle, SSL_OP_ALL);
  static constexpr int kFloors[] = {TLS1_VERSION, TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION,
                                    TLS1_3_VERSION};
  SSL_CTX_set_min_proto_version(handle, kFloors[std::clamp(o.min_protocol, 0, 4)]);
  if (o.min_protocol < 3) {
    // The library refuses versions below 1.2 at its default security level.
    SSL_CTX_set_security_level(handle, 0);
    spdlog::warn(
        "[Receiver] (Interface {}) TLS versions below 1.2 are allowed: the security level of the "
        "TLS context has been lowered to 0.",
        name);
  }
  // Below TLS 1.3 only suites with forward secrecy and authenticated encryption, which TLS 1.0
  // and 1.1 do not have: where they are allowed, their ECDHE suites with CBC come last.
  if (const error_code ec = core::UseForwardSecretCiphers(handle, o.min_protocol < 3)) {
    spdlog::error("[Receiver] (Interface {}) Failed to set the TLS cipher suites. Error {}: {}",
                  name, ec.value(), core::ErrorMessage(ec));
    return ec;
  }

  int mode = SSL_VERIFY_NONE;
  if (o.client_auth == 1) mode = SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE;
  if (o.client_auth == 2)
    mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE;
  SSL_CTX_set_verify(handle, mode, SSL_CTX_get_verify_callback(handle));

  if (o.client_auth != 0 && !o.ca_certificate.empty()) {
    // Only this CA is trusted: the system's roots would let any public certificate pass.
    auto ca = core::GetCaCertificateFile(o.ca_certificate);
    error_code ca_ec;
    std::string ca_file = o.ca_certificate;
    if (!ca) {
      ca_ec = ca.error();
    } else {
      ca_file = ca->string();
      if (SSL_CTX_load_verify_locations(handle, ca_file.c_str(), nullptr) != 1)
        ca_ec = TakeTlsError();
    }
    if (ca_ec) {
      spdlog::error(
          "[Receiver] (Interface {}) Failed to load CA certificate from file: {}. Error {}: {}",
          name, ca_file, ca_ec.value(), core::ErrorMessage(ca_ec));
    } else {
      spdlog::debug("[Receiver] (Interface {}) CA certificate has been loaded from file: {}",
                    name, ca_file);
    }
  }
  StartAllowLists(o);
  return {};
}

void TlsInterface::StartAllowLists(const TlsOptions& o) {
  if (o.client_auth == 0) return;
  const auto period = RefreshPeriod(o.refresh_interval);
  if (o.allow_self_signed) shared_->fingerprints.Init(addr_, port_, period);
  if (!o.ca_certificate.empty() && o.match_client_name) shared_->names.Init(addr_, port_, period);
}

bool TlsInterface::UpdateConfig(const TlsIntfConfig& entry) {
  // Only the receiver's apply calls this, so nothing changes between the steps below. The
  // options lock is never held around the base's calls: sessions are created under the base's
  // lock and then take the options lock.
  const StreamIntfConfig current = Entry();
  const StreamIntfConfig& wanted = entry;
  TlsOptions options;
  {
    std::lock_guard lock(shared_->mutex);
    options = shared_->options;
  }
  if (wanted == current && entry.tls == options) return true;
  if (wanted.socket_buffer_size != current.socket_buffer_size ||
      entry.tls.DiffersForContext(options))
    return false;
  if (!(wanted == current)) UpdateEntry(wanted);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->options = entry.tls;
  }
  StartAllowLists(entry.tls);
  return true;
}

TlsIntfConfig TlsInterface::TlsEntry() const {
  TlsIntfConfig entry;
  static_cast<StreamIntfConfig&>(entry) = Entry();
  std::lock_guard lock(shared_->mutex);
  entry.tls = shared_->options;
  return entry;
}

std::shared_ptr<StreamSession> TlsInterface::CreateSession(AcceptedSocket& client,
                                                           const StreamIntfConfig& entry) {
  TlsOptions options;
  {
    std::lock_guard lock(shared_->mutex);
    options = shared_->options;
  }
  return std::make_shared<TlsSession>(shared_, std::move(client.socket), client.peer, entry,
                                      std::move(options), MakeDeliver());
}

}  // namespace syslog
