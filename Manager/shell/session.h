#pragma once
// console::Session: the state of one console session that every interface implementation
// shares — the connection mode, the management API connection, the open storage index and
// reports.db, the session zone, the role and the server's version — and the remote branch of
// the dispatch rule (one API request per call, every failure passed through
// CheckConnectionLost). The application owns one ManagerImpl, which is a Session; each
// interface implementation (ParsersImpl, CollectorImpl, …) works on that Session through a
// reference. UI thread only.

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Manager/RemoteConnection/remote_connection.h"
#include "options/tab.h"
#include "report/records.h"
#include "storage/index.h"

namespace date {
class time_zone;
}

namespace console {

// Connection modes.
enum class Mode : std::int32_t { kNone = 0, kLocal = 1, kRemote = 2, kStorageFolder = 3 };

// What the window side does for the back end. Every hook may be empty.
struct ShellHooks {
  // A remote request failed with a "connection" error: the session has ended. Runs once per
  // lost session, on the thread of the failed operation.
  std::function<void(const boost::system::error_code&)> session_lost;
  // Shows (true) or hides (false) the wait cursor around work on the server or the files.
  std::function<void(bool)> wait_cursor;
  // The captions of the tabs open in the main window, in tab order.
  std::function<std::vector<std::string>()> tab_captions;
  // Shows the error box for `ec` with its support keyword (for faults the back end finds on
  // its own, such as a malformed reply to a list request).
  std::function<void(const boost::system::error_code& ec, const std::string& keyword)> show_error;
  // The same box with its caption, the string-table text `title`. Where only show_error is
  // set, the back end falls back to it.
  std::function<void(std::uint32_t title, const boost::system::error_code& ec,
                     const std::string& keyword)>
      show_titled_error;
  // Lets the user confirm a new viewer tab and opens its window (IViewTabs::OpenNewTab).
  std::function<void(const view::Tab& tab)> open_new_tab;
};

class Session {
 public:
  template <class T>
  using Result = boost::system::result<T>;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void SetHooks(ShellHooks hooks) { hooks_ = std::move(hooks); }
  const ShellHooks& Hooks() const { return hooks_; }

  Mode GetMode() const { return mode_; }
  bool IsRemoteMode() const { return mode_ == Mode::kRemote; }
  bool IsLocalMode() const { return mode_ == Mode::kLocal; }
  bool IsStorageFolderMode() const { return mode_ == Mode::kStorageFolder; }
  // The storage index is open (local or storage-folder mode).
  bool IsIndexOpen() { return index_.IsOpen(); }
  // Local mode with an index that takes writes (not the previous version's index).
  bool IsIndexWritable() { return IsLocalMode() && index_.IsOpen() && index_.IsWritable(); }

  RemoteConnection& Remote() { return remote_; }
  strg::Index& StorageIndex() { return index_; }
  report::Records& ReportRecords() { return records_; }
  // The session zone: the server's while connected remotely, the machine's otherwise.
  const date::time_zone* SessionZone() const { return zone_; }
  const std::string& SessionZoneName() const { return zone_name_; }
  // The role of the remote account ("" without a remote session).
  const std::string& Role() const { return current_role_; }

  // Passes `ec` on unchanged; a "connection" error first ends the remote session (handles
  // closed, the session_lost hook told once).
  boost::system::error_code CheckConnectionLost(const boost::system::error_code& ec);

  // One API request each, with the wait cursor; failures pass through CheckConnectionLost.
  Result<std::string> ApiGet(const std::string& path);
  Result<std::string> ApiSend(const char* verb, const std::string& path, const std::string& body);
  Result<std::string> ApiDelete(const std::string& path);
  // ApiGet with the body parsed (an empty body is null).
  Result<boost::json::value> ApiGetJson(const std::string& path);
  // The cheapest request of the API ("general"), without the wait cursor, for the periodic
  // check that the remote server is still there: a server that went away ends the session
  // (CheckConnectionLost) even while nothing else asks it. Nothing outside remote mode.
  Result<void> PollRemote();
  // The permission bits of OPTIONS on `resource`; 0 when the request fails.
  std::uint8_t ApiAllowed(const std::string& resource);
  bool ApiAllows(const std::string& resource, std::uint8_t bits);

 protected:
  Session() = default;
  ~Session();

  Mode mode_ = Mode::kNone;
  RemoteConnection remote_;
  std::string current_role_;
  strg::Index index_;
  report::Records records_;
  std::string zone_name_;
  const date::time_zone* zone_ = nullptr;
  std::string server_version_;
  ShellHooks hooks_;
  bool session_lost_told_ = false;
};

}  // namespace console
