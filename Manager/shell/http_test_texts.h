#pragma once
// The HTTP endpoint test's rules without its window (Manager/app/server/test_http_endpoint_dlg.h):
//   - the resource path and request body last entered, kept for the console process's life so
//     that they reappear when the test is opened again;
//   - what one poll of the test job shows, and the text of a failure.
// Texts are UTF-8 with CRLF line ends, as the result box keeps them. UI thread only.

#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "Manager/shell/test_job_poll.h"

namespace console {

struct HttpTestTexts {
  std::string resource;
  std::string body;
};

// The texts as last kept; empty at start-up.
HttpTestTexts& LastHttpTestTexts();
// The texts the test opens with: the kept ones, the resource "/" when none is kept.
HttpTestTexts OpeningHttpTestTexts();

// What one poll of a test request job shows.
struct HttpTestPollOutcome {
  bool finished = false;  // false: "pending", polling goes on
  std::string text;       // the result box's text once finished
};
// "Status code: <code>", an empty line and the body for an answered request; "An error
// occurred: <message>" for any other kind; then the transcript after an empty line, if any.
// Missing or mistyped members read as empty texts and code 0.
HttpTestPollOutcome ReadHttpTestResult(const boost::json::value& result);
// A request that could not be started, or the poll failure that ends polling:
// "An error occurred: (<code>) <message>".
std::string HttpTestErrorText(int code, std::string_view message);
// Every line feed not already after a carriage return becomes CRLF.
std::string ToCrLf(std::string_view text);

}  // namespace console
