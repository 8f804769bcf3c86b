#pragma once
// StorageViewerImpl: the pages of messages of the viewer and the details of one message
// (IStorageViewer). Remote: POST "read-messages" and "format-message"; with an open storage
// index (this machine's server or a storage folder): the server's own page reader and details
// renderer on that index; otherwise the generic error 22. No wait cursor: the viewer shows its
// own progress between the short calls of a long search. UI thread only.
//
// Paging: one call appends the rows of at most request.max_msgs examined messages (fewer when
// the text or time limit of a page is reached) and returns the time up to which the range was
// searched: request.until when it was searched to its end, else the id of the last message
// examined. A caller continues from that time + 1 until it has its rows or the result equals
// request.until. `rows` is only appended to.

#include <cstdint>
#include <string>
#include <vector>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

class StorageViewerImpl : public IStorageViewer {
 public:
  explicit StorageViewerImpl(console::Session& session) : session_(session) {}

  // A remote reply without a usable "tm" fails after its rows have been appended.
  console::Result<std::int64_t> ReadMessages(const view::Request& request,
                                             std::vector<strg::GridMessage>& rows) override;
  // The HTML of the details parts for the message `message_id`; a remote reply that is not a
  // JSON string is the JSON library's not-a-string error.
  console::Result<std::string> FormatMessageDetails(
      std::int64_t message_id, const strg::ContextCfg& context,
      const std::vector<view::Layout::DetailsPart>& parts) override;

 private:
  console::Session& session_;
};

namespace console {

// The reply of "read-messages": every element of its "msgs" array is appended to `rows` as a
// row; then its "tm" as a 64-bit integer, or the JSON library's error when the reply is not an
// object, has no "tm" or "tm" does not convert (the rows stay appended).
Result<std::int64_t> ReadMessagesReply(const boost::json::value& reply,
                                       std::vector<strg::GridMessage>& rows);

// The reply of "format-message": its text when it is a JSON string.
Result<std::string> FormatMessageReply(const boost::json::value& reply);

}  // namespace console
