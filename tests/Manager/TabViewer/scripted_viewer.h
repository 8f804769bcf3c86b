#pragma once
// A storage viewer that answers from a table of replies, in order, and records the requests:
// each reply appends rows with the given ids (cells "<id>" and the reply's extra cells) and
// returns its time or its error. Once the table is used up, every read fails.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/errc.hpp>
#include <boost/system/error_code.hpp>

#include "Manager/shell/interfaces.h"

namespace brd_test {

struct ViewerReply {
  ViewerReply(std::vector<std::int64_t> reply_ids, std::int64_t reached,
              boost::system::error_code failure = {})
      : ids(std::move(reply_ids)), t(reached), error(failure) {}

  std::vector<std::int64_t> ids;
  std::int64_t t = 0;
  boost::system::error_code error;
  std::vector<std::string> cells;  // cells of every row after the id cell
};

// Ids first, first + step, ... (count of them).
inline std::vector<std::int64_t> Ids(std::int64_t first, std::size_t count,
                                     std::int64_t step = 1) {
  std::vector<std::int64_t> ids;
  ids.reserve(count);
  for (std::size_t k = 0; k < count; ++k)
    ids.push_back(first + static_cast<std::int64_t>(k) * step);
  return ids;
}

class ScriptedViewer : public IStorageViewer {
 public:
  explicit ScriptedViewer(std::vector<ViewerReply> replies = {}) : replies_(std::move(replies)) {}

  console::Result<std::int64_t> ReadMessages(const view::Request& request,
                                             std::vector<strg::GridMessage>& rows) override {
    requests.push_back(request);
    if (next_ >= replies_.size())
      return boost::system::errc::make_error_code(boost::system::errc::io_error);
    const ViewerReply& reply = replies_[next_++];
    if (reply.error) return reply.error;
    for (std::int64_t id : reply.ids) {
      strg::GridMessage row;
      row.i = id;
      row.c.push_back(std::to_string(id));
      row.c.insert(row.c.end(), reply.cells.begin(), reply.cells.end());
      rows.push_back(std::move(row));
    }
    return reply.t;
  }

  // The text `formats[id]`, or the generic error 5 for an id without one.
  console::Result<std::string> FormatMessageDetails(
      std::int64_t message_id, const strg::ContextCfg&,
      const std::vector<view::Layout::DetailsPart>& parts) override {
    formatted.push_back({message_id, parts.empty() ? std::string() : parts.front().format});
    auto it = formats.find(message_id);
    if (it == formats.end())
      return boost::system::errc::make_error_code(boost::system::errc::io_error);
    return it->second;
  }

  void Add(ViewerReply reply) { replies_.push_back(std::move(reply)); }
  std::size_t Unused() const { return replies_.size() - next_; }

  std::vector<view::Request> requests;
  std::map<std::int64_t, std::string> formats;
  std::vector<std::pair<std::int64_t, std::string>> formatted;  // id and template asked for

 private:
  std::vector<ViewerReply> replies_;
  std::size_t next_ = 0;
};

}  // namespace brd_test
