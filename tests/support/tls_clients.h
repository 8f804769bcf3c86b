#pragma once
// Stream clients on the sockets and the TLS library themselves, for what the logger and openssl
// tools never do: connecting and staying silent, starting the handshake long after the connect,
// leaving without a close notification, writing as fast as the connection takes. The TLS
// clients need OpenSSL::SSL in the test's link.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

namespace brd_test {

// Bytes of a connection that the peer has acknowledged, of the `on_socket` bytes handed to it.
// While the connection stands: those less what its queue holds (SIOCOUTQ). Once it is closed
// (a reset makes the kernel forget its queue, which would then read as everything
// acknowledged): the system's count of acknowledged octets (tcpi_bytes_acked of the kernel's
// TCP_INFO, after the two pacing rates that follow the fields this header knows), less the
// connection's SYN, and no more than was handed over (an acknowledged FIN counts one octet
// too). nullopt when the kernel cannot say.
inline std::optional<std::uint64_t> AcknowledgedBytes(int fd, std::uint64_t on_socket) {
  constexpr std::size_t kBytesAckedAt = sizeof(tcp_info) + 2 * sizeof(std::uint64_t);
  // The queue first: the state read after it tells whether the queue was still meaningful.
  int queued = -1;
  const bool queue_read = ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued >= 0;
  unsigned char raw[kBytesAckedAt + sizeof(std::uint64_t)] = {};
  socklen_t size = sizeof raw;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, raw, &size) != 0) return std::nullopt;
  tcp_info info{};
  std::memcpy(&info, raw, sizeof info);
  if (info.tcpi_state == TCP_CLOSE) {
    if (size < sizeof raw) return std::nullopt;
    std::uint64_t acked = 0;
    std::memcpy(&acked, raw + kBytesAckedAt, sizeof acked);
    return acked == 0 ? 0 : std::min(acked - 1, on_socket);
  }
  if (!queue_read) return std::nullopt;
  return on_socket - static_cast<std::uint64_t>(queued);
}

// What a client's system saw acknowledged of its messages sent a record each: `record_ends`
// as RawTlsClient::HandshakeWithMessages gives them (the handshake's end first), `acked`
// bytes (AcknowledgedBytes). Whole: the messages whose record was acknowledged to its end; in
// part: whether the record after them was acknowledged in part (its messages cannot be read
// without the rest, and a receiver counts it as one).
struct AcknowledgedRecords {
  std::uint64_t whole = 0;
  bool in_part = false;
};
inline AcknowledgedRecords SplitAcknowledged(const std::vector<std::uint64_t>& record_ends,
                                             std::uint64_t acked) {
  AcknowledgedRecords r;
  if (record_ends.empty()) return r;
  const auto after = std::upper_bound(record_ends.begin() + 1, record_ends.end(), acked);
  r.whole = static_cast<std::uint64_t>(after - (record_ends.begin() + 1));
  r.in_part = after != record_ends.end() && acked > *(after - 1);
  return r;
}

// A TCP client that connects to 127.0.0.1:`port` and says nothing. `source` (host order) is the
// loopback address it connects from, for tests that tell clients apart by their address.
class SilentClient {
 public:
  explicit SilentClient(std::uint16_t port, std::uint32_t source = INADDR_LOOPBACK) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (source != INADDR_LOOPBACK) {
      a.sin_addr.s_addr = htonl(source);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    }
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The port the client connects from (0 when unknown).
  std::uint16_t LocalPort() const {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
    return ntohs(a.sin_port);
  }
  ~SilentClient() { ::close(fd_); }
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;
  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  // Whether the server closed the connection within `limit`.
  // Bytes that arrive first (a TLS alert, session tickets, a close notification) are skipped
  // and counted (Skipped()).
  bool WaitClosed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      skipped_ += static_cast<std::size_t>(n);
    }
  }
  // Bytes WaitClosed skipped.
  std::size_t Skipped() const { return skipped_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::size_t skipped_ = 0;
};

// A TLS client (no certificate unless UseCertificate, the server's not checked) on a connection
// of its own.
class RawTlsClient {
 public:
  enum class Start { Now, Later };
  // Connects and, with Start::Now, completes the handshake at once; with Start::Later the
  // connection stays silent until Handshake().
  explicit RawTlsClient(std::uint16_t port, Start start = Start::Now,
                        std::uint32_t source = INADDR_LOOPBACK)
      : tcp_(port, source) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, tcp_.Fd());
    if (start == Start::Now) Handshake();
  }
  ~RawTlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  RawTlsClient(const RawTlsClient&) = delete;
  RawTlsClient& operator=(const RawTlsClient&) = delete;
  bool Handshake() {
    connected_ = tcp_.Connected() && SSL_connect(ssl_) == 1;
    return connected_;
  }
  // Before the handshake (Start::Later): the client presents the certificate (chain) and key
  // of these PEM files.
  bool UseCertificate(const std::string& cert, const std::string& key) {
    return SSL_use_certificate_chain_file(ssl_, cert.c_str()) == 1 &&
           SSL_use_PrivateKey_file(ssl_, key.c_str(), SSL_FILETYPE_PEM) == 1;
  }
  // Before the handshake: the highest version the client offers (TLS1_2_VERSION, ...).
  void LimitVersion(int version) { SSL_set_max_proto_version(ssl_, version); }
  // The handshake (Start::Later), with the client's last flight held back: once the library
  // takes the handshake as done, `messages` are sealed behind it, a record each, and all of
  // it goes to the socket in one write. So the server's system has the messages before the
  // server has read the end of the handshake, as it happens when a TLS 1.3 client writes at
  // once and the server is the slower. `record_ends` gets the socket bytes written when the
  // handshake was out, then for each message when its record was out. False when the
  // handshake failed (below TLS 1.3 the last flight goes out before the server's Finished, so
  // a refusal fails it with an alert). From then on as after Seal().
  bool HandshakeWithMessages(const std::vector<std::string>& messages,
                             std::vector<std::uint64_t>& record_ends) {
    if (!tcp_.Connected()) return false;
    Sealing();
    const int fd = tcp_.Fd();
    const int flags = ::fcntl(fd, F_GETFL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);  // the library's reads come back at once
      const int r = SSL_connect(ssl_);
      ::fcntl(fd, F_SETFL, flags);
      if (r == 1) break;
      if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_READ || !SendRaw(TakeSealed())) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    }
    connected_ = true;
    record_ends.push_back(SocketBytesWritten());
    for (const std::string& m : messages) {
      if (SSL_write(ssl_, m.data(), static_cast<int>(m.size())) != static_cast<int>(m.size()))
        return false;
      record_ends.push_back(SocketBytesWritten());
    }
    return SendRaw(TakeSealed());
  }
  bool Connected() const { return connected_; }
  bool Write(std::string_view text) {
    return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) ==
           static_cast<int>(text.size());
  }
  // One write of `text`: the bytes written, 0 when the socket's send time-out cut it short
  // (write the same bytes again), -1 when the connection failed.
  int WriteSome(std::string_view text) {
    const int n = SSL_write(ssl_, text.data(), static_cast<int>(text.size()));
    if (n > 0) return n;
    return SSL_get_error(ssl_, n) == SSL_ERROR_WANT_WRITE ? 0 : -1;
  }
  // The records that carry `text`, made but not sent, for a test that hands them to the socket
  // in pieces of its own choosing (SendRaw). From the first call on, the TLS layer writes
  // nothing to the socket itself (a close notification included).
  std::string Seal(std::string_view text) {
    Sealing();
    const int size = static_cast<int>(text.size());
    if (SSL_write(ssl_, text.data(), size) != size) return {};
    return TakeSealed();
  }
  bool SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(tcp_.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Bytes the TLS layer has written to the socket so far (records, handshake included).
  std::uint64_t SocketBytesWritten() const { return BIO_number_written(SSL_get_wbio(ssl_)); }
  // Bytes written to the socket that the server's side has acknowledged (TCP), as a sender
  // that counts what it need not send again sees them; nullopt when the kernel cannot say.
  std::optional<std::uint64_t> SocketBytesAcknowledged() const {
    int queued = 0;
    if (::ioctl(tcp_.Fd(), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return SocketBytesWritten() - static_cast<std::uint64_t>(queued);
  }
  // Whether the server has ended its side of the connection.
  bool PeerEnded() const {
    pollfd p{tcp_.Fd(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLRDHUP) != 0;
  }
  // Ends the connection in order: a close notification, then the end of the stream.
  void Close() {
    SSL_shutdown(ssl_);
    if (sealed_ != nullptr) SendRaw(TakeSealed());
    ::shutdown(tcp_.Fd(), SHUT_WR);
  }
  // Closes the TCP connection as a crashing client would.
  void Drop() { ::shutdown(tcp_.Fd(), SHUT_RDWR); }
  bool WaitClosed(std::chrono::milliseconds limit) { return tcp_.WaitClosed(limit); }
  // Bytes WaitClosed skipped: what the server sent that the TLS layer did not read.
  std::size_t Skipped() const { return tcp_.Skipped(); }
  int Fd() const { return tcp_.Fd(); }
  std::uint16_t LocalPort() const { return tcp_.LocalPort(); }

 private:
  // The TLS layer writes into memory from now on; TakeSealed() takes what it wrote.
  void Sealing() {
    if (sealed_ != nullptr) return;
    sealed_ = BIO_new(BIO_s_mem());
    SSL_set0_wbio(ssl_, sealed_);
  }
  std::string TakeSealed() {
    std::string records(static_cast<std::size_t>(BIO_ctrl_pending(sealed_)), '\0');
    const int n = BIO_read(sealed_, records.data(), static_cast<int>(records.size()));
    records.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return records;
  }

  SilentClient tcp_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* sealed_ = nullptr;  // owned by ssl_ once set
  bool connected_ = false;
};

// A sender that writes one message over and over, as fast as the connection takes, over TCP or
// TLS, on a thread of its own, until the connection fails, `limit` has passed or Stop(); as a
// device that floods a collector and never looks at what the collector says.
// Numbered: the messages are `message` followed by 0, 1, 2, ... and a line feed; after `limit`
// the sender stays connected and silent until the server ends the connection or Stop(), and
// it tells how many of its messages the server's system acknowledged (Acknowledged()).
// Paced: numbered, a few at a time with a pause of kPace after each write, as a device that
// logs now and then; it looks for the server's end of stream only in its pauses, as a client
// that reconnects on it does, and once it finds it writes once more after a pause (what it
// had ready), then ends its own side and waits for the server's close.
// Burst, BurstCounted: numbered, kBurst messages written at once right after the connect (and
// handshake), as line-feed ended lines or octet-counted frames, then silent as Numbered after
// its limit.
class StreamFlood {
 public:
  enum class Kind { Tcp, Tls };
  enum class Mode { Same, Numbered, Paced, Burst, BurstCounted };
  static constexpr std::chrono::milliseconds kPace{300};
  static constexpr std::uint64_t kBurst = 1000;

  // `source`: the address it connects from, as for SilentClient.
  StreamFlood(std::uint16_t port, Kind kind, std::string message, std::chrono::seconds limit,
              Mode mode = Mode::Same, std::uint32_t source = INADDR_LOOPBACK)
      : port_(port),
        kind_(kind),
        message_(std::move(message)),
        limit_(limit),
        mode_(mode),
        source_(source) {
    thread_ = std::thread([this] { Run(); });
  }
  ~StreamFlood() { Stop(); }
  StreamFlood(const StreamFlood&) = delete;
  StreamFlood& operator=(const StreamFlood&) = delete;

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Whether the connection (and its handshake) was made.
  bool Connected() const { return connected_.load(); }
  // Bytes handed to the connection.
  std::uint64_t Written() const { return written_.load(); }
  // Numbered: whether the sender is done (the connection ended, or Stop()).
  bool Done() const { return done_.load(); }
  // Numbered: messages of which at least one byte was handed to the connection (an upper
  // bound of what the server can have), and messages whose every byte the server's system
  // was seen to acknowledge while the connection stood (a lower bound).
  std::uint64_t Started() const { return started_.load(); }
  std::uint64_t Acknowledged() const { return acknowledged_.load(); }
  // Numbered: the sender stops writing and ends its side of the connection (a close
  // notification first over TLS), then waits for the server's close; or, with `reset`, it
  // resets the connection at once, as a crashing client's system does.
  void EndOwnSide(bool reset = false) {
    reset_ = reset;
    end_ = true;
  }
  // The local port of the connection (0 before it is made): the collector's lines name it.
  std::uint16_t LocalPort() const { return local_port_.load(); }

 private:
  // A chunk written whole: where it ends on the socket and how many messages end with it.
  struct ChunkEnd {
    std::uint64_t socket_bytes;
    std::uint64_t messages;
  };

  void NoteAcknowledged(const std::vector<ChunkEnd>& ends, std::optional<std::uint64_t> bytes) {
    if (!bytes) return;
    auto after = std::upper_bound(
        ends.begin(), ends.end(), *bytes,
        [](std::uint64_t b, const ChunkEnd& end) { return b < end.socket_bytes; });
    if (after == ends.begin()) return;
    acknowledged_ = std::max(acknowledged_.load(), std::prev(after)->messages);
  }

  void RunNumbered() {
    const auto end = std::chrono::steady_clock::now() + limit_;
    std::unique_ptr<SilentClient> tcp;
    std::unique_ptr<RawTlsClient> tls;
    if (kind_ == Kind::Tcp) {
      tcp = std::make_unique<SilentClient>(port_, source_);
      local_port_ = tcp->LocalPort();
      if (!tcp->Connected()) return;
    } else {
      tls = std::make_unique<RawTlsClient>(port_, RawTlsClient::Start::Now, source_);
      local_port_ = tls->LocalPort();
      if (!tls->Connected()) return;
    }
    const int fd = tcp ? tcp->Fd() : tls->Fd();
    SetSendTimeout(fd);
    connected_ = true;
    std::vector<ChunkEnd> ends;
    std::uint64_t next = 0;
    bool failed = false;
    bool server_ended = false;  // Paced: found in a pause
    const bool burst = mode_ == Mode::Burst || mode_ == Mode::BurstCounted;
    const std::size_t chunk_size = mode_ == Mode::Paced ? 1 : 64 * 1024;
    while (!failed && !stop_ && !end_ && std::chrono::steady_clock::now() < end) {
      std::string chunk;
      // TCP: where every 32nd message ends on the socket, so that a chunk handed over in part,
      // or acknowledged in part before a reset, still counts the messages in that part.
      std::vector<ChunkEnd> marks;
      const std::uint64_t base = written_.load();
      while (burst ? next < kBurst : chunk.size() < chunk_size) {
        const std::string text = message_ + std::to_string(next++);
        if (mode_ == Mode::BurstCounted) {
          chunk += std::to_string(text.size()) + " " + text;
        } else {
          chunk += text + "\n";
        }
        if (tcp && next % 32 == 0) marks.push_back({base + chunk.size(), next});
      }
      std::size_t marked = 0;
      started_ = next;
      std::string_view rest = chunk;
      while (!rest.empty()) {
        if (stop_) break;
        if (tcp) {
          const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
          if (n <= 0) {
            failed = true;
            break;
          }
          rest.remove_prefix(static_cast<std::size_t>(n));
          written_ += static_cast<std::uint64_t>(n);
          while (marked < marks.size() && marks[marked].socket_bytes <= written_.load())
            ends.push_back(marks[marked++]);
          NoteAcknowledged(ends, AcknowledgedBytes(fd, written_.load()));
        } else {
          const int n = tls->WriteSome(rest);
          if (n == 0) continue;
          if (n < 0) {
            failed = true;
            break;
          }
          rest.remove_prefix(static_cast<std::size_t>(n));
          written_ += static_cast<std::uint64_t>(n);
        }
      }
      if (failed || !rest.empty()) break;
      const std::uint64_t on_socket = tcp ? written_.load() : tls->SocketBytesWritten();
      ends.push_back({on_socket, next});
      NoteAcknowledged(ends, AcknowledgedBytes(fd, on_socket));
      if (burst) break;
      if (mode_ != Mode::Paced) continue;
      if (server_ended) {
        if (tls) {
          tls->Close();
        } else {
          ::shutdown(fd, SHUT_WR);
        }
        break;
      }
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, static_cast<int>(kPace.count())) > 0 &&
          (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        server_ended = true;
        std::this_thread::sleep_for(kPace);
      }
    }
    // Silent until the server ends the connection (or Stop()): acknowledgements still come.
    const auto note = [&] {
      NoteAcknowledged(ends, AcknowledgedBytes(fd, tcp ? written_.load() : tls->SocketBytesWritten()));
    };
    bool ended = false;
    while (!failed && !stop_) {
      if (end_ && !ended) {
        ended = true;
        if (reset_) {
          // The close when the client goes sends the reset.
          linger hard{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          break;
        }
        if (tls) {
          tls->Close();
        } else {
          ::shutdown(fd, SHUT_WR);
        }
      }
      pollfd p{fd, POLLRDHUP, 0};
      note();
      if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) break;
    }
    note();
  }

  void Run() {
    // A write into a connection the server has closed raises SIGPIPE in the writing thread:
    // blocked here, it stays with this thread and goes with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    if (mode_ != Mode::Same) {
      RunNumbered();
      done_ = true;
      return;
    }
    std::string chunk;
    while (chunk.size() < 64 * 1024) chunk += message_;
    const auto end = std::chrono::steady_clock::now() + limit_;
    const auto going = [&] { return !stop_ && std::chrono::steady_clock::now() < end; };
    if (kind_ == Kind::Tcp) {
      SilentClient tcp(port_, source_);
      if (!tcp.Connected()) return;
      SetSendTimeout(tcp.Fd());
      connected_ = true;
      while (going()) {
        const ssize_t n = ::send(tcp.Fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) break;
        written_ += static_cast<std::uint64_t>(n);
      }
      return;
    }
    RawTlsClient tls(port_, RawTlsClient::Start::Now, source_);
    if (!tls.Connected()) return;
    SetSendTimeout(tls.Fd());
    connected_ = true;
    while (going()) {
      // A write cut short by the time-out is repeated with the same bytes, as the library
      // asks.
      const int n = tls.WriteSome(chunk);
      if (n == 0) continue;
      if (n < 0) break;
      written_ += static_cast<std::uint64_t>(n);
    }
  }

  // Sends wait at most a second, so that Stop() is seen while the server reads nothing.
  static void SetSendTimeout(int fd) {
    timeval t{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }

  const std::uint16_t port_;
  const Kind kind_;
  const std::string message_;
  const std::chrono::seconds limit_;
  const Mode mode_;
  const std::uint32_t source_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> end_{false};
  std::atomic<bool> reset_{false};
  std::atomic<std::uint16_t> local_port_{0};
  std::atomic<bool> connected_{false};
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> started_{0};
  std::atomic<std::uint64_t> acknowledged_{0};
  std::thread thread_;
};

// Runs `write` with SIGPIPE held back in the calling thread: a write into a connection the
// server has closed then fails (EPIPE) instead of ending the test process.
template <typename Write>
auto WithoutSigpipe(Write&& write) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  auto result = write();
  timespec zero{};
  while (sigtimedwait(&pipe, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

// A sender over TCP or TLS (no certificate, the server's not checked) whose every Write is
// handed over whole before it returns, so that a test decides where one write ends and the
// next begins.
class StreamWriter {
 public:
  enum class Kind { Tcp, Tls };

  // `source`: as for SilentClient.
  StreamWriter(std::uint16_t port, Kind kind, std::uint32_t source = INADDR_LOOPBACK) {
    if (kind == Kind::Tls) {
      tls_ = std::make_unique<RawTlsClient>(port, RawTlsClient::Start::Now, source);
      connected_ = tls_->Connected();
    } else {
      tcp_ = std::make_unique<SilentClient>(port, source);
      connected_ = tcp_->Connected();
    }
  }
  bool Connected() const { return connected_; }
  std::uint16_t LocalPort() const { return tls_ ? tls_->LocalPort() : tcp_->LocalPort(); }
  // False when the connection failed before every byte was written.
  bool Write(std::string_view bytes) {
    if (tls_) return WithoutSigpipe([&] { return tls_->Write(bytes); });
    while (!bytes.empty()) {
      const ssize_t n = ::send(tcp_->Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Whether the server closed the connection within `limit`.
  bool WaitClosed(std::chrono::milliseconds limit) {
    return tls_ ? tls_->WaitClosed(limit) : tcp_->WaitClosed(limit);
  }

 private:
  std::unique_ptr<SilentClient> tcp_;
  std::unique_ptr<RawTlsClient> tls_;
  bool connected_ = false;
};

}  // namespace brd_test
