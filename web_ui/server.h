#pragma once
// The embedded HTTP(S) server of the management API: one I/O context run by a pool of I/O
// threads, at most one listener, the handler maps and the web status text.
// Threads: Start, Stop and the destructor are called from one thread at a time and never from
// an I/O thread; the handler maps are filled before the first Start and only read afterwards;
// the web status text has its own mutex and may be read from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/json/fwd.hpp>
#include <boost/system/result.hpp>
#include <boost/url/params_view.hpp>

#include "web_ui/connection.h"
#include "web_ui/server_config.h"

namespace ui {

class StreamInterface;

class Server {
 public:
  // What every API handler receives; valid only during the call.
  struct Context {
    std::uint64_t connection = 0;
    boost::urls::params_view query;
    std::string user;
    std::string sid;
  };

  using GetHandler = std::function<boost::system::result<std::string>(const Context&)>;
  using PutHandler =
      std::function<boost::system::result<void>(const Context&, const boost::json::value&)>;
  using PutReplyHandler =
      std::function<boost::system::result<std::string>(const Context&, const boost::json::value&)>;
  using DeleteHandler = std::function<boost::system::result<void>(const Context&)>;
  using PostHandler =
      std::function<boost::system::result<std::string>(const Context&, const boost::json::value&)>;

  static constexpr char kStoppedStatus[] = R"({"a":false})";

  // `agent` is the Server header of every reply. Starts nothing.
  explicit Server(std::string agent);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A second registration for the same resource replaces the first. Before the first Start.
  void AddGetHandler(const std::string& resource, GetHandler handler);
  void AddPutHandler(const std::string& resource, PutHandler handler);
  void AddPutReplyHandler(const std::string& resource, PutReplyHandler handler);
  void AddDeleteHandler(const std::string& resource, DeleteHandler handler);
  void AddPostHandler(const std::string& resource, PostHandler handler);

  // True when the listener and the I/O threads run; on false (logged) everything is stopped.
  bool Start(const ServerConfig& config);
  // Stops the listener, its connections and the I/O threads. Harmless when stopped.
  void Stop();

  // {"a":false} while stopped, else {"a":1,"s":0|1,"i":"LOCAL_IP","p":PORT}.
  std::string WebStatus() const;
  // The listener's bound port; 0 while stopped.
  std::uint16_t Port() const;
  const std::string& Agent() const noexcept { return agent_; }

 private:
  void CreateInterfaces(const ServerConfig& config);
  void StartThreads(unsigned count);
  void ThreadBody(unsigned i, unsigned count);
  // The request callback of the listeners.
  void HandleRequest(std::uint64_t connection, const boost::asio::ip::address& peer,
                     const Request& request, Reply reply);
  void SetWebStatus(std::string text);

  bool https_ = false;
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

  mutable std::mutex status_mutex_;
  std::string web_status_ = kStoppedStatus;
};

}  // namespace ui
