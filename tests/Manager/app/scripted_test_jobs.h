#pragma once
// The console session's server with its test jobs scripted, for the dialogs that start a test
// job and poll its result (test e-mail, test HTTP request): starting records the request and
// gives "job-1"; each poll takes the next reply of `replies`, and an empty script fails the
// poll. Everything else is the session's real server.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/system/errc.hpp>

#include "Manager/shell/server_impl.h"
#include "email/smtp_profile.h"
#include "features/http_endpoint.h"

namespace brd_test {

class ScriptedTestJobServer final : public ServerImpl {
 public:
  using ServerImpl::ServerImpl;

  console::Result<std::string> StartTestEmail(const SmtpProfile&,
                                              const std::string& recipient) override {
    recipients.push_back(recipient);
    return std::string("job-1");
  }
  console::Result<std::string> StartTestHttpRequest(const HttpEndpoint& endpoint,
                                                    const std::string& resource,
                                                    const std::string& body) override {
    endpoints.push_back(endpoint.name);
    requests.push_back(resource + "\n" + body);
    if (!start_error) return std::string("job-1");
    return start_error;
  }
  console::Result<boost::json::value> GetTestResult(const std::string&) override {
    ++polls;
    if (replies.empty()) return boost::system::errc::make_error_code(boost::system::errc::io_error);
    console::Result<boost::json::value> next = replies.front();
    replies.pop_front();
    return next;
  }

  // The server's logs are the session's own business: not used here.
  console::Result<console::Counter> EnumServerLogs(console::Counter,
                                                   std::vector<std::int64_t>&) override {
    return boost::system::errc::make_error_code(boost::system::errc::not_supported);
  }
  console::Result<std::int64_t> LoadServerLog(std::vector<logs::Record>&, std::int64_t,
                                              std::int64_t) override {
    return boost::system::errc::make_error_code(boost::system::errc::not_supported);
  }

  std::vector<std::string> recipients;
  std::vector<std::string> endpoints;  // the endpoints' names, one per request started
  std::vector<std::string> requests;   // resource, a line feed, body
  boost::system::error_code start_error;  // when set, starting a request fails with it
  std::deque<console::Result<boost::json::value>> replies;
  int polls = 0;
};

// A poll that did not reach the server.
inline console::Result<boost::json::value> PollFailure() {
  return boost::system::errc::make_error_code(boost::system::errc::connection_refused);
}

}  // namespace brd_test
