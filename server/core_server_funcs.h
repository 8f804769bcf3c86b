#pragma once
// The message functions behind the viewer's API resources, also linked by the console for its
// local mode: reading one page of message rows, rendering the details of one message, and
// trying a parser or an extractor on a sample message.
//
// Every call builds its own enclosure, compiled templates, filters and reader; only the storage
// index is shared, and it does its own locking. Compilation failures of client templates,
// filters and regular expressions are the generic error 22; when the caller passes `problem`,
// it receives what failed and why ("filter: …"), for a reply that says what to correct.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/system/result.hpp>

#include "options/layout.h"
#include "storage/grid_message.h"
#include "storage/reader.h"

namespace strg {
class Index;
struct ContextCfg;
struct Parser;
}  // namespace strg
namespace view {
struct Request;
}

namespace core {

using MessageTime = std::chrono::sys_time<std::chrono::microseconds>;
using MonotonicNow = std::chrono::steady_clock::time_point (*)();

// The limits of one page besides the request's max_msgs.
inline constexpr std::uint64_t kPageTextLimit = 16777216;  // bytes of cell text
inline constexpr std::chrono::nanoseconds kPageTimeLimit{900000000};

// How long after its receive time a message may still wait in the collector's queue or open
// transaction; a page ending earlier than this before now is complete once read.
inline constexpr std::int64_t kCommittedLagMicros = 5000000;

// The "tm" of a page whose range was read to its end (`largest`: the newest stored time the
// read saw, 0 for none): `until` when it lies kCommittedLagMicros or more before `now`, else
// the newest point up to which every message is known to be committed, at most `until` unless
// that lies before `from` - 1, which it never goes below. So a client that goes on from
// "tm" + 1 while the collector writes never passes over a message that is committed later, and
// never steps back.
std::int64_t SearchedUpTo(const view::Request& request, std::int64_t largest, std::int64_t now);

// Appends the rows of one page of `request` to `rows` (the messages that pass both its filter
// and its layout_filter) and returns the time up to which the storage was examined: when the range was read to its end, SearchedUpTo above; else the
// time of the last message handed over. Every message handed over counts towards max_msgs
// (at least one is examined), also those that make no row. `now` is the monotonic clock of the
// time limit. The filter and cells of one message are rendered within the page's cell text and
// time limits (syslog::RenderLimit); a message that breaks them ends the page before it, or,
// when it is the first message of the call, fails the call. Errors: 22 for a template or filter
// that does not compile (nothing read), value_too_large for a first message that breaks a
// rendering limit (`problem` says which), or the storage reader's error (the rows of this call
// are then dropped). With `unreadable`, an hour file that cannot be read is passed over and
// appended there, and the healthy files of the range are read; without it such a file fails
// the call.
boost::system::result<MessageTime> ReadMessages(
    strg::Index& index, const view::Request& request, std::vector<strg::GridMessage>& rows,
    MonotonicNow now = &std::chrono::steady_clock::now, std::string* problem = nullptr,
    std::vector<strg::Reader::Unreadable>* unreadable = nullptr);

// The concatenated rendering of every details part whose filter is empty or passes, for the
// stored message with the time `id`; "" when there is none or its originator is unknown or
// disabled. Errors: 22 for a part that does not compile, value_too_large for details that break
// a rendering limit (syslog::RenderLimit), or the storage reader's error.
boost::system::result<std::string> FormatMessageDetails(
    strg::Index& index, const strg::ContextCfg& context, std::int64_t id,
    const std::vector<view::Layout::DetailsPart>& parts, std::string* problem = nullptr);

// Field collection name -> content of its "FC" blob.
using FieldCollections = std::map<std::string, std::string>;

// The "FC" blobs the parser's context names, each loaded once; names that cannot be loaded are
// left out. Never fails.
FieldCollections LoadParserCollections(strg::Index& index, const strg::Parser& parser);

// Parses `message` (time 0, severity 0, facility 0, an enabled originator with empty id and
// name) with `parser` against a mock index that answers from the arguments alone, and renders
// `format` over the result. Errors: 22 for a template that does not compile or render. An
// exception of the parse itself leaves the call.
boost::system::result<std::string> ParseMessage(const strg::Parser& parser,
                                                const std::string& format,
                                                const std::string& message,
                                                const FieldCollections& collections,
                                                std::string* problem = nullptr);

// Applies the named-group expression `extractor` to the whole of `message` and renders
// `format` over the fields it found. Errors: 22 for an expression or template that does not
// compile. A search that exceeds the engine's complexity limit counts as no match.
boost::system::result<std::string> ExtractFields(const std::string& extractor,
                                                 const std::string& message,
                                                 const std::string& format,
                                                 std::string* problem = nullptr);

}  // namespace core
