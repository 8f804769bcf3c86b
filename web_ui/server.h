#pragma once
// The embedded HTTP(S) server of the management API: one I/O context run by a pool of I/O
// threads, at most one listener, the handler maps and the web status text.
// Threads: Start, Stop and the destructor are called from one thread at a time and never from
// an I/O thread; the handler maps are filled before the first Start and only read afterwards;
// the web status text has its own mutex and, like the port, may be read from any thread.
// Requests: only targets under "/api/" are served. POST login checks the password on the login
// pool (never on an I/O thread) and opens a session; every other request needs the session's
// id in the cookie "sid", and the session's rights must allow the method (bit n of a resource's
// mask allows boost.beast's method n; OPTIONS needs only the resource). The session table has
// its own mutex, never held while a handler runs, and survives Stop and Start.

#include <atomic>
#include <deque>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/json/fwd.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/system/result.hpp>
#include <boost/url/params_view.hpp>

#include "users_db/user.h"
#include "web_ui/connection.h"
#include "web_ui/json_file_body.h"
#include "web_ui/login_pool.h"
#include "web_ui/login_throttle.h"
#include "web_ui/server_config.h"

namespace ui {

class StreamInterface;

class Server {
 public:
  // The role whose accounts may set what names programs, commands, paths, run-as accounts and
  // credentials; every other role is refused those fields by the handlers.
  static constexpr char kAdminRole[] = "Admin";

  // What every API handler receives; valid only during the call.
  struct Context {
    std::uint64_t connection = 0;
    boost::urls::params_view query;
    std::string user;
    std::string sid;
    std::string role;  // the account's role at login
    // Filled by a handler that refuses the request (see Refuse and Forbid): the field it
    // refused, why, and the reply's status. The error reply carries them as "field" and
    // "message".
    mutable std::string refused_field;
    mutable std::string refusal;
    mutable boost::beast::http::status refusal_status = boost::beast::http::status::bad_request;
    // Set by a GET handler that answers with a file's text as one JSON string (and returns an
    // empty text): the reply streams the file from here instead of holding it (JsonFileBody).
    mutable std::shared_ptr<JsonFileBody::value_type> json_file = nullptr;
    boost::asio::ip::address peer{};  // the client's address

    bool IsAdmin() const noexcept { return role == kAdminRole; }
  };

  // The outcome of a password check outside the login.
  enum class PasswordCheck { kRight, kWrong, kLockedOut };
  // Checks a password of `account` other than at the login (the current password of a
  // password change) under the login's throttling, so that an open session cannot guess it any
  // faster than a login could: `check` runs only when the throttle admits it (LoginThrottle::
  // Begin; kLockedOut otherwise) and counts as a failed login until it ends; a wrong password
  // stays counted, a right one counts as a successful login of the address.
  // Call from the login pool, never from an I/O thread.
  PasswordCheck CheckPasswordThrottled(const Context& context, std::string_view account,
                                       const std::function<bool()>& check);

  // A handler's refusal with a reason: the reply has `status` (400 unless said otherwise: what
  // the client sent is at fault) and the body {"code","category","message"}, the code being
  // `ec`, so that a client that reads only the code sees the same error as before. Returns
  // `ec` for the handler to return. A handler error without a reason stays 500.
  static boost::system::error_code Refuse(
      const Context& context, boost::system::error_code ec, std::string message,
      boost::beast::http::status status = boost::beast::http::status::bad_request);
  // A refusal of a field the session's role may not set: the reply is 403 with the JSON body
  // {"error":"forbidden","field":FIELD,"message":TEXT}. Returns the code for the handler to
  // return (ApiForbidden()).
  static boost::system::error_code Forbid(const Context& context, std::string field,
                                          std::string message);
  // The error code of Forbid; its category is "Forbidden".
  static boost::system::error_code ApiForbidden();

  using GetHandler = std::function<boost::system::result<std::string>(const Context&)>;
  using PutHandler =
      std::function<boost::system::result<void>(const Context&, const boost::json::value&)>;
  using PutReplyHandler =
      std::function<boost::system::result<std::string>(const Context&, const boost::json::value&)>;
  using DeleteHandler = std::function<boost::system::result<void>(const Context&)>;
  using PostHandler =
      std::function<boost::system::result<std::string>(const Context&, const boost::json::value&)>;

  // One login session, keyed by its id in the session table.
  struct Session {
    std::string user;              // the user name exactly as sent at login
    std::int64_t last_access = 0;  // 100-ns ticks since 1970 of the last allowed request
    users::Rights rights;          // the role's rights, copied at login
    std::string role;              // the account's role at login
  };

  // The password checks: `threads` of their own, at most `max_queued` waiting (more: 503).
  struct LoginLimits {
    unsigned threads = 2;
    std::size_t max_queued = 32;
  };
  // The storage reads: `threads` of their own, at most `max_queued` waiting in all (more: 503),
  // at most `per_session` of one session running at once, the session's next ones waiting in
  // order (at most `per_session_waiting`, more: 503).
  struct StorageLimits {
    unsigned threads = 4;
    std::size_t max_queued = 256;
    unsigned per_session = 2;
    std::size_t per_session_waiting = 32;
  };

  enum class HandlerMap { kGet, kPut, kPutReply, kDelete, kPost };

  // Where a handler runs. Handlers that derive a password hash (a large fraction of a second)
  // run on the login pool, like the login, so that no I/O thread stalls the other requests it
  // serves; when the pool's queue is full the request gets 503. Storage reads (message pages,
  // counters: up to seconds each) run on the storage pool, at most StorageLimits::per_session
  // of a session at once, so that a few busy clients cannot take every thread from the others.
  enum class HandlerThread { kIo, kLoginPool, kStoragePool };

  // Idle sessions older than this are removed (600 s in 100-ns ticks).
  static constexpr std::int64_t kSessionIdleTicks = 6'000'000'000;
  static constexpr char kStoppedStatus[] = R"({"a":false})";

  // `agent` is the Server header of every reply. Starts nothing but the login threads.
  explicit Server(std::string agent) : Server(std::move(agent), LoginLimits{}) {}
  Server(std::string agent, LoginLimits limits)
      : Server(std::move(agent), limits, StorageLimits{}) {}
  Server(std::string agent, LoginLimits limits, StorageLimits storage);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A second registration for the same resource replaces the first. Before the first Start.
  void AddGetHandler(const std::string& resource, GetHandler handler);
  void AddPutHandler(const std::string& resource, PutHandler handler,
                     HandlerThread thread = HandlerThread::kIo);
  void AddPutReplyHandler(const std::string& resource, PutReplyHandler handler);
  void AddDeleteHandler(const std::string& resource, DeleteHandler handler);
  void AddPostHandler(const std::string& resource, PostHandler handler,
                      HandlerThread thread = HandlerThread::kIo);
  // Runs before the handler of every POST and PUT whose body has the form the verb takes, after
  // the rights check; a refusal it returns (made with Refuse) is the reply and the handler is
  // not called. Before the first Start.
  using BodyCheck = std::function<std::optional<boost::system::error_code>(
      const Context&, const std::string& resource, bool post, const boost::json::value& body)>;
  void SetBodyCheck(BodyCheck check) { body_check_ = std::move(check); }
  // The PUT handler of `resource` also receives the body null (other PUT bodies must be an
  // object, an array or a string). Before the first Start.
  void AllowPutOfNull(const std::string& resource) { put_null_resources_.insert(resource); }

  // How long Stop waits for replies being handled or written before it cuts connections.
  static constexpr std::chrono::milliseconds kStopGrace{2000};

  // True when the listener and the I/O threads run; on false (logged) everything is stopped.
  bool Start(const ServerConfig& config);
  // Stops the listener, its connections and the I/O threads. Harmless when stopped.
  void Stop();
  // Moves the running listener to `config` without leaving its port free for a moment: on the
  // same address and port the new listener takes over the running one's socket, elsewhere its
  // socket is bound and listening before the running one stops. Connections that come
  // meanwhile wait in the socket's queue, and Port() names the new port from the moment it
  // listens. Returns false (logged, LastStartError) with the running listener as it was when
  // the new one cannot be made (its port taken, its key unreadable); when nothing runs, or
  // when the new address overlaps the running one on its port (which only one socket can
  // hold), it stops the running listener first and returns what Start does.
  bool Replace(const ServerConfig& config);

  // {"a":false} while stopped, else {"a":1,"s":0|1,"i":"LOCAL_IP","p":PORT}, with "e": the
  // failure text of a later start that did not replace this listener (NoteFailedStart).
  std::string WebStatus() const;
  // The "{local_ip}/{port}: {reason}" of the last Start that returned false; empty before.
  std::string LastStartError() const;
  // Adds "e": `text` to the running listener's status: the settings that should have replaced
  // it did not start.
  void NoteFailedStart(const std::string& text);
  // The listener's bound port; 0 while stopped. Any thread.
  std::uint16_t Port() const;
  const std::string& Agent() const noexcept { return agent_; }

  // Ends every open session of the account (its name compared byte for byte) at once: its next
  // request is 401. For a deleted account or a changed role, since a session keeps the rights
  // it got at login, and for a changed password. `keep_sid`, when not empty, names the one
  // session that stays (the one that changed its own password). Any thread, also a handler's.
  void DropUserSessions(std::string_view user, std::string_view keep_sid = {});

  // The resources registered in one map, in no particular order. Any thread after registration.
  std::vector<std::string> HandlerResources(HandlerMap map) const;
  // The file that keeps the login throttle's known addresses across restarts: beside the
  // accounts, "known-addresses.json" in the users database's folder.
  static std::filesystem::path KnownAddressesFile();

  // Replaces the session clock (100-ns ticks since 1970, system clock by default); for tests of
  // the idle limit. Before the first Start.
  void SetTickClock(std::function<std::int64_t()> clock) { now_ticks_ = std::move(clock); }
  // Replaces the login throttle's clock (LoginThrottle::Clock::now by default); for tests of
  // lock-outs, which then last as long as the test looks at them, however slow the machine.
  // Before the first Start.
  void SetThrottleClock(std::function<LoginThrottle::Clock::time_point()> clock) {
    throttle_now_ = std::move(clock);
  }

 private:
  void CreateInterfaces(const ServerConfig& config);
  // A listener of `config`, not accepting yet, on the listening socket `adopted` when it is
  // not -1 (see StreamInterface); logs and throws when it cannot be made.
  std::shared_ptr<StreamInterface> MakeInterface(const ServerConfig& config, int adopted);
  // Makes `listener` the one that serves: Port(), the web status, and its first accept.
  void Install(const ServerConfig& config, std::shared_ptr<StreamInterface> listener);
  // Logs a start of `config` that failed and keeps its text for LastStartError.
  void NoteStartError(const ServerConfig& config, const std::exception& e);
  // Stop without the port and the status: the listener's replies on their way are written
  // (for kStopGrace at most), then the threads end and the listener closes.
  void StopRunning();
  void StartThreads(unsigned count);
  void ThreadBody(unsigned i, unsigned count);
  // The request callback of the listeners; answers through `reply`, at once or, for a login,
  // from the login pool.
  void HandleRequest(std::uint64_t connection, const boost::asio::ip::address& peer,
                     const Request& request, Reply reply);
  // The refusal of a request that names another origin than the one it was sent to, or whose
  // body is not sent as JSON; none for a request that passes.
  std::optional<boost::beast::http::message_generator> GateRefusal(const Request& request) const;
  // Login, cookie, session, rights and dispatch. Empty when `reply` has been handed on.
  std::optional<boost::beast::http::message_generator> HandleApiRequest(
      std::uint64_t connection, const boost::asio::ip::address& peer, const std::string& resource,
      boost::beast::http::verb method, const boost::json::value& body,
      const boost::urls::params_view& query, const Request& request, Reply& reply);
  std::optional<boost::beast::http::message_generator> Login(
      std::uint64_t connection, const boost::asio::ip::address& peer,
      const boost::json::value& body, const Request& request, Reply& reply);
  // Runs on the login pool.
  boost::beast::http::message_generator CheckLogin(std::uint64_t connection,
                                                   const boost::asio::ip::address& peer,
                                                   const std::string& user,
                                                   const std::string& password,
                                                   const LoginThrottle::Check& check,
                                                   unsigned version, bool keep_alive);
  boost::beast::http::message_generator Logout(std::uint64_t connection, const std::string& sid,
                                               const Request& request);
  boost::beast::http::message_generator Dispatch(const Context& context,
                                                 const std::string& resource,
                                                 boost::beast::http::verb method,
                                                 const boost::json::value& body,
                                                 const Request& request);
  // Dispatch on the login pool; the reply is given from there (503 when the queue is full).
  void DispatchOnLoginPool(const Context& context, const std::string& resource,
                           boost::beast::http::verb method, const boost::json::value& body,
                           const Request& request, Reply& reply);
  // Dispatch on the storage pool within the session's share (503 when its queue is full).
  void DispatchOnStoragePool(const Context& context, const std::string& resource,
                             boost::beast::http::verb method, const boost::json::value& body,
                             const Request& request, Reply& reply);
  // The task that dispatches the request and gives the reply, for either pool.
  std::function<void()> PoolTask(const Context& context, const std::string& resource,
                                 boost::beast::http::verb method, const boost::json::value& body,
                                 const Request& request, std::shared_ptr<Reply> reply);
  // Starts a storage task of the session now or queues it behind the session's running ones;
  // false when it can be neither. A finished task starts the session's next one.
  bool StartStorageTask(const std::string& sid, std::function<void()> task);
  void StorageTaskDone(const std::string& sid);
  boost::beast::http::message_generator AllowList(const Context& context,
                                                  const std::string& resource,
                                                  const Request& request);
  boost::beast::http::message_generator BareReply(std::uint64_t connection,
                                                  boost::beast::http::status status,
                                                  unsigned version, bool keep_alive) const;
  // 500 {"code","category"}; the refusal's status with "message" added after a Refuse; 404
  // with a "message" for a missing file or record; 403 for a Forbid.
  boost::beast::http::message_generator ErrorReply(const Context& context,
                                                   const boost::system::error_code& ec,
                                                   const Request& request) const;
  // The status with `body` as its JSON body, without the session cookie: what ErrorReply and a
  // refusal at the gate send.
  boost::beast::http::message_generator JsonErrorReply(boost::beast::http::status status,
                                                       const boost::json::object& body,
                                                       const Request& request) const;
  // 200 with the text as JSON body, 204 when it is empty; with the session cookie.
  boost::beast::http::message_generator FileReply(const Context& context,
                                                  JsonFileBody::value_type&& file,
                                                  const Request& request) const;
  boost::beast::http::message_generator TextReply(const Context& context, std::string text,
                                                  const Request& request) const;
  std::string SessionCookie(const std::string& sid) const;
  std::int64_t NowTicks() const;
  LoginThrottle::Clock::time_point ThrottleNow() const;
  void SetWebStatus(std::string text);
  // Reads KnownAddressesFile into the throttle (a missing or unreadable file adds none; the
  // latter is logged), and writes the throttle's known (address, account) pairs to it (logged
  // on failure).
  void LoadKnownAddresses();
  void SaveKnownAddresses();
  // Ends the admitted `check` of `user`'s password from `peer`, which was wrong, and logs the
  // lock-outs that counting it started.
  void NoteWrongPassword(std::uint64_t connection, const boost::asio::ip::address& peer,
                         const std::string& user, const LoginThrottle::Check& check);

  std::atomic<bool> https_{false};  // read by the login threads too
  // Listening on a loopback address: a request must name this machine in Host.
  std::atomic<bool> loopback_only_{false};
  const std::string agent_;
  // Declared before everything that may hold its sockets, so it goes last.
  boost::asio::io_context ioc_;
  std::vector<std::thread> threads_;
  std::shared_ptr<StreamInterface> listener_;

  std::unordered_map<std::string, GetHandler> get_handlers_;
  std::unordered_map<std::string, PutHandler> put_handlers_;
  std::unordered_map<std::string, PutReplyHandler> put_reply_handlers_;
  std::unordered_map<std::string, DeleteHandler> delete_handlers_;
  std::unordered_map<std::string, PostHandler> post_handlers_;
  BodyCheck body_check_;
  // "PUT resource" / "POST resource" of the handlers that run on the login pool, and of those
  // that run on the storage pool.
  std::unordered_set<std::string> login_pool_handlers_;
  std::unordered_set<std::string> storage_pool_handlers_;
  std::unordered_set<std::string> put_null_resources_;

  mutable std::mutex status_mutex_;
  std::string web_status_ = kStoppedStatus;
  std::string last_start_error_;  // under status_mutex_
  // The listener's port for readers on other threads, which must not touch the listener that a
  // reload of the settings replaces.
  std::atomic<std::uint16_t> port_{0};

  std::function<std::int64_t()> now_ticks_;
  std::mutex sessions_mutex_;
  std::unordered_map<std::string, Session> sessions_;
  std::function<LoginThrottle::Clock::time_point()> throttle_now_;
  LoginThrottle throttle_;
  std::mutex known_file_mutex_;  // one writer of KnownAddressesFile at a time
  LineBudget refusal_log_;  // logins and requests refused for a full login queue
  LineBudget lockout_log_;  // addresses locked out
  // The storage reads by session: how many run, and the ones waiting for their turn. Before
  // the pool, whose finishing tasks use it.
  struct SessionReads {
    unsigned running = 0;
    std::deque<std::function<void()>> waiting;
  };
  const StorageLimits storage_limits_;
  std::mutex storage_mutex_;
  std::unordered_map<std::string, SessionReads> storage_reads_;
  LoginPool storage_pool_;
  // Last: its threads are joined first, while everything a login touches still exists.
  LoginPool login_pool_;
};

}  // namespace ui
