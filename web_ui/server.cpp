/*
 * Registers request handlers by resource, opens one listener over plain TCP or TLS, and runs its
 * connections on a group of threads that share ioc_. Start makes the listener, installs it and
 * then starts the threads. Replace makes the new listener while the old one still serves where it
 * can, so a bad configuration need not end the service. Stop and Replace both shut down through
 * StopRunning, which joins the threads before it closes connections. The status text and the last
 * start error share status_mutex_. The known logins pass between a JSON file and the throttle.
 */
#include "web_ui/server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/core_common.h"
#include "core/files.h"
#include "core/text.h"
#include "users_db/users_database.h"
#include "web_ui/listener.h"

namespace ui {

namespace {

// 1024 addresses of at most 45 characters, quoted, with commas: far below this.
constexpr std::uintmax_t kMaxKnownAddressesBytes = 1u << 20;

}  // namespace

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;

namespace {

// True when the text names a loopback address; "", "0.0.0.0" and "::" listen on every address.
bool IsLoopbackText(const std::string& local_ip) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(local_ip, ec);
  return !ec && address.is_loopback();
}

}  // namespace

Server::Server(std::string agent, LoginLimits limits, StorageLimits storage)
    : agent_(std::move(agent)),
      storage_limits_(storage),
      storage_pool_(storage.threads, storage.max_queued),
      login_pool_(limits.threads, limits.max_queued) {}

// The I/O threads run on ioc_ and call back into this object, so they must be joined before its
// members are destroyed.
Server::~Server() { Stop(); }

// Takes no lock; a second registration of the same resource replaces the first handler.
void Server::AddGetHandler(const std::string& resource, GetHandler handler) {
  get_handlers_[resource] = std::move(handler);
}
void Server::AddPutHandler(const std::string& resource, PutHandler handler,
                           HandlerThread thread) {
  put_handlers_[resource] = std::move(handler);
  // The key carries the method, so PUT and POST on one resource can run on different pools.
  if (thread == HandlerThread::kLoginPool) login_pool_handlers_.insert("PUT " + resource);
  if (thread == HandlerThread::kStoragePool) storage_pool_handlers_.insert("PUT " + resource);
}
void Server::AddPutReplyHandler(const std::string& resource, PutReplyHandler handler) {
  put_reply_handlers_[resource] = std::move(handler);
}
void Server::AddDeleteHandler(const std::string& resource, DeleteHandler handler) {
  delete_handlers_[resource] = std::move(handler);
}
void Server::AddPostHandler(const std::string& resource, PostHandler handler,
                            HandlerThread thread) {
  post_handlers_[resource] = std::move(handler);
  if (thread == HandlerThread::kLoginPool) login_pool_handlers_.insert("POST " + resource);
  if (thread == HandlerThread::kStoragePool) storage_pool_handlers_.insert("POST " + resource);
}

// The known logins are loaded before the threads run, so the throttle has them before the first
// login is handled. On false the server is stopped and last_start_error_ holds the reason.
bool Server::Start(const ServerConfig& config) {
  https_ = config.https;
  loopback_only_ = IsLoopbackText(config.local_ip);
  LoadKnownAddresses();
  try {
    CreateInterfaces(config);
    StartThreads(config.thread_number);
    return true;
  } catch (const std::exception& e) {
    NoteStartError(config, e);
  }
  // Undoes a start that got halfway: if a thread cannot be created, the listener is already open
  // and earlier threads may be running. Stop leaves last_start_error_ alone.
  Stop();
  return false;
}

void Server::NoteStartError(const ServerConfig& config, const std::exception& e) {
  std::string text =
      fmt::format("{}/{}: {}", config.local_ip, config.port, core::ExceptionMessage(e));
  spdlog::error("[Main] Failed to start Web UI. {}", text);
  std::lock_guard lock(status_mutex_);
  last_start_error_ = std::move(text);
}

// When making the new listener fails, false is returned and the old one goes on serving. That does
// not hold once the old one had to be stopped first: a failure then leaves the server stopped.
bool Server::Replace(const ServerConfig& config) {
  if (!listener_ || threads_.empty()) {
    Stop();
    return Start(config);
  }
  // An address that does not parse leaves `adopted` at -1 and goes on to MakeInterface, while the
  // running listener is untouched.
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(
      config.local_ip.empty() ? std::string("0.0.0.0") : config.local_ip, ec);
  const asio::ip::tcp::endpoint running = listener_->LocalEndpoint();
  int adopted = -1;
  if (!ec && config.port == running.port()) {
    if (address == running.address()) {
      // The same address and port: the running socket goes on listening under the new listener.
      adopted = listener_->DuplicateSocket();
    } else if (address.is_v4() == running.address().is_v4() &&
               (address.is_unspecified() || running.address().is_unspecified())) {
      // Another address that overlaps the running one on its port ("0.0.0.0" for
      // "127.0.0.1"), which only one socket can hold: the running one lets go of it first.
      Stop();
      return Start(config);
    }
  }
  std::shared_ptr<StreamInterface> next;
  try {
    next = MakeInterface(config, adopted);
  } catch (const std::exception& e) {
    NoteStartError(config, e);
    return false;
  }
  // The new socket listens: clients find it from here on, and wait until the threads run.
  port_.store(next->LocalPort());
  // Not Stop, which would set port_ back to 0 and publish the stopped status. The settings below
  // change only after the old I/O threads are joined.
  StopRunning();
  https_ = config.https;
  loopback_only_ = IsLoopbackText(config.local_ip);
  // Reading the file again loses nothing of this run: a pair the throttle already knows keeps its
  // own, more recent number.
  LoadKnownAddresses();
  try {
    Install(config, std::move(next));
    StartThreads(config.thread_number);
    return true;
  } catch (const std::exception& e) {
    NoteStartError(config, e);
  }
  Stop();
  return false;
}

std::filesystem::path Server::KnownAddressesFile() {
  return core::GetUsersDbFile(false).parent_path() / "known-addresses.json";
}

void Server::LoadKnownAddresses() {
  const std::filesystem::path file = KnownAddressesFile();
  std::error_code exists_ec;
  // A check that fails counts as no file, since this overload reports through the error code
  // instead of throwing.
  if (!std::filesystem::exists(file, exists_ec)) return;
  auto value = core::ReadJsonFile(file, kMaxKnownAddressesBytes);
  if (!value) {
    spdlog::warn("[Main] Failed to read the addresses that logged in before from {}: {}",
                 file.string(), core::ErrorMessage(value.error()));
    return;
  }
  // [{"address":…,"account":…}, …]. A bare address text, as an earlier version kept them,
  // names no account: it is known for each account that exists now, so that its owners are not
  // strangers at the addresses they always used.
  std::vector<LoginThrottle::KnownLogin> logins;
  std::vector<std::string> bare;
  if (const boost::json::array* list = value->if_array()) {
    for (const boost::json::value& item : *list) {
      if (const boost::json::string* text = item.if_string()) {
        bare.emplace_back(*text);
        continue;
      }
      // An item of another shape yields null pointers here and is skipped; the rest of the list
      // still loads.
      const boost::json::object* o = item.if_object();
      const boost::json::value* address = o ? o->if_contains("address") : nullptr;
      const boost::json::value* account = o ? o->if_contains("account") : nullptr;
      if (address && address->is_string() && account && account->is_string())
        logins.push_back({std::string(address->get_string()), std::string(account->get_string())});
    }
  }
  if (!bare.empty()) {
    std::vector<std::string> accounts;
    users::Database db;
    if (db.Open(core::GetUsersDbFile(false), false))
      if (auto users = db.LoadUsers())
        for (const users::User& user : *users) accounts.push_back(user.username);
    // Older than the pairs that name their account.
    std::vector<LoginThrottle::KnownLogin> old;
    // Two bare addresses and three accounts become six pairs.
    for (const std::string& address : bare)
      for (const std::string& account : accounts) old.push_back({address, account});
    // LoadKnown takes the list as least recent first, so pairs at the front are the first to go
    // when an account exceeds kMaxKnown.
    logins.insert(logins.begin(), old.begin(), old.end());
    spdlog::info(
        "[Main] {} addresses in {} name no account (kept by an earlier version): each is known "
        "for the {} accounts that exist now.",
        bare.size(), file.string(), accounts.size());
  }
  throttle_.LoadKnown(logins);
  // The file then holds pairs only, so a later load does not extend the bare addresses to accounts
  // created since.
  if (!bare.empty()) SaveKnownAddresses();
}

void Server::SaveKnownAddresses() {
  // Held from taking the list to writing it, so that of two concurrent saves the one with the
  // older list cannot write last.
  std::lock_guard lock(known_file_mutex_);
  boost::json::array list;
  for (const LoginThrottle::KnownLogin& login : throttle_.KnownLogins())
    list.push_back(boost::json::object{{"address", login.address}, {"account", login.account}});
  const std::string text = boost::json::serialize(list);
  if (auto written = core::WriteFileData(KnownAddressesFile(), text, core::WriteMode::Overwrite,
                                         platform::FileAccess::Private);
      !written)
    spdlog::warn("[Main] Failed to keep the addresses that logged in before in {}: {}",
                 KnownAddressesFile().string(), core::ErrorMessage(written.error()));
}

void Server::CreateInterfaces(const ServerConfig& config) {
  Install(config, MakeInterface(config, -1));
}

// `adopted` is a duplicate of the running socket, or -1 to open a new one. The callback holds a
// plain `this`, so the listener must not outlive the server.
std::shared_ptr<StreamInterface> Server::MakeInterface(const ServerConfig& config, int adopted) {
  try {
    RequestCallback callback = [this](std::uint64_t connection, const asio::ip::address& peer,
                                      const Request& request, Reply reply) {
      HandleRequest(connection, peer, request, std::move(reply));
    };
    if (config.https)
      return std::make_shared<TlsInterface>(ioc_, config.local_ip, config.port, config.tls_config,
                                            std::move(callback), adopted);
    return std::make_shared<TcpInterface>(ioc_, config.local_ip, config.port, config.timeout,
                                          std::move(callback), adopted);
  } catch (const boost::system::system_error& e) {
    // The numeric code is logged here, where the exception type still offers it; the callers catch
    // the rethrown exception and keep its text.
    spdlog::error("[Main] Failed to create interface {}. Error {}: {}",
                  fmt::format("{}/{}", config.local_ip, config.port), e.code().value(),
                  core::ErrorMessage(e.code()));
    throw;
  }
}

void Server::Install(const ServerConfig& config, std::shared_ptr<StreamInterface> listener) {
  listener_ = std::move(listener);
  port_.store(listener_->LocalPort());
  listener_->StartAccept();
  if (!config.https && !IsLoopbackText(config.local_ip)) {
    spdlog::warn(
        "[Main] (Interface {}) The management API is served over plain HTTP on an address "
        "other hosts can reach: passwords and session cookies cross the network in clear "
        "text. Set \"https\" in the \"ui\" section to encrypt them.",
        listener_->Name());
  }
  json::object status;
  status["a"] = 1;
  status["s"] = config.https ? 1 : 0;
  status["i"] = config.local_ip;
  status["p"] = listener_->LocalPort();
  SetWebStatus(json::serialize(status));
}

// A count of 0 becomes 1, as without a thread nothing would run ioc_. If creating a thread throws,
// those already started stay in threads_ for Stop to join.
void Server::StartThreads(unsigned count) {
  count = std::max(count, 1u);
  for (unsigned i = 0; i < count; ++i)
    threads_.emplace_back([this, i, count] { ThreadBody(i, count); });
}

// An exception from a completion handler leaves run(), so the loop enters it again and one failing
// handler does not cost the pool a thread. A normal return means that ioc_ was stopped or has no
// work left.
void Server::ThreadBody(unsigned i, unsigned count) {
  spdlog::trace("[Main] Thread {}/{} has been started.", i + 1, count);
  for (;;) {
    try {
      ioc_.run();
      break;
    } catch (const std::exception& e) {
      spdlog::error("[Main] Thread {}/{} exception: {}", i + 1, count, core::ExceptionMessage(e));
    } catch (...) {
      spdlog::error("[Main] Thread {}/{} exception: {}", i + 1, count, "unknown");
    }
    if (ioc_.stopped()) break;
  }
  spdlog::trace("[Main] Thread {}/{} has been stopped.", i + 1, count);
}

// Can be repeated: with no listener and no threads it only resets ioc_ and the status.
void Server::Stop() {
  port_.store(0);
  StopRunning();
  SetWebStatus(kStoppedStatus);
}

// Must not be called on one of threads_, since a thread cannot join itself.
void Server::StopRunning() {
  // Replies already on their way are written first, for a short while at most: among them the
  // answer to the very request whose settings change is now restarting the listener.
  if (listener_ && !threads_.empty()) {
    // The I/O threads still run during this wait, because they are the ones that write the
    // replies. New connections are refused first so that the busy ones can run out before
    // kStopGrace ends.
    listener_->StopAccepting();
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (listener_->AnyBusy() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The threads go first, so that the listener and its connections are closed by this thread
  // alone and never under a running completion.
  ioc_.stop();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
  if (listener_) listener_->Stop();
  // A stopped context runs nothing, so without this the poll below would return at once and the
  // aborted operations would stay queued.
  ioc_.restart();
  // The aborted operations complete here and let go of their connections.
  for (int round = 0; round < 2; ++round) {
    // The second round happens only when a handler threw in the first; it runs the handlers still
    // queued behind that one.
    try {
      ioc_.poll();
      break;
    } catch (const std::exception& e) {
      spdlog::error("[Main] Web UI stop: {}", core::ExceptionMessage(e));
    } catch (...) {
      spdlog::error("[Main] Web UI stop: {}", "unknown");
    }
  }
  // A poll that runs out of work leaves the context stopped again; the next threads would then
  // return from run() immediately.
  ioc_.restart();
  listener_.reset();
}

std::string Server::WebStatus() const {
  std::lock_guard lock(status_mutex_);
  return web_status_;
}

std::string Server::LastStartError() const {
  std::lock_guard lock(status_mutex_);
  return last_start_error_;
}

// Adds or replaces "e" and keeps the other fields, so a listener still running stays described.
// The lock covers both reading and writing back, so a status set meanwhile is not overwritten; a
// status that is not a JSON object stays as it is.
void Server::NoteFailedStart(const std::string& text) {
  std::lock_guard lock(status_mutex_);
  boost::system::error_code ec;
  json::value status = json::parse(web_status_, ec);
  if (ec || !status.is_object()) return;
  status.get_object()["e"] = text;
  web_status_ = json::serialize(status);
}

void Server::SetWebStatus(std::string text) {
  std::lock_guard lock(status_mutex_);
  web_status_ = std::move(text);
}

std::uint16_t Server::Port() const { return port_.load(); }

// The maps hold different handler types, hence the generic lambda. The names come in the map's own
// iteration order, and no lock is taken.
std::vector<std::string> Server::HandlerResources(HandlerMap map) const {
  std::vector<std::string> names;
  auto collect = [&](const auto& handlers) {
    for (const auto& entry : handlers) names.push_back(entry.first);
  };
  switch (map) {
    case HandlerMap::kGet:
      collect(get_handlers_);
      break;
    case HandlerMap::kPut:
      collect(put_handlers_);
      break;
    case HandlerMap::kPutReply:
      collect(put_reply_handlers_);
      break;
    case HandlerMap::kDelete:
      collect(delete_handlers_);
      break;
    case HandlerMap::kPost:
      collect(post_handlers_);
      break;
  }
  return names;
}

}  // namespace ui
