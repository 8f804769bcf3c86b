/*
 * Feeds byte strings to a stream session in place of a socket and checks which messages come out,
 * what is logged and what is counted. A subclass copies the bytes into the session's own read
 * buffer and reports them as a completed read, so the base class does the framing and passes
 * finished messages to a handler that collects them. Table rows give the reads, the way the stream
 * ends and the expected messages and warnings. Reads go in order, and feeding stops once the
 * session answers false. The last test checks the per-second counters with made-up times.
 */
#include "syslog/receiver/stream_session.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <gtest/gtest.h>

#include "syslog/receiver/detail_stream.h"
#include "syslog/receiver/receiver_config.h"
#include "tests/support/log_capture.h"

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::string_literals;

// Drives the framing of a session without a socket: each Feed is one completed read.
class FramingSession final : public syslog::StreamSession {
 public:
  FramingSession(const syslog::StreamIntfConfig& entry, std::vector<std::string>& out)
      : StreamSession("TCP", asio::ip::address_v4::loopback(), 5000, entry,
                      [&out](syslog::ReceiveTime, const asio::ip::address&,
                             std::string_view text) {
                        out.emplace_back(text);
                        return true;
                      }) {}
  void Start() override {}
  void Disconnect() override {}
  void Drain(std::chrono::milliseconds, std::chrono::milliseconds) override {}
  void Refuse() override {}

  // `bytes` must fit in ReadRoom(), because they are copied straight to ReadPlace() before OnRead
  // is told their number; longer input goes through FeedAll. The result is OnRead's: true while
  // the session wants another read.
  bool Feed(std::string_view bytes) {
    EXPECT_LE(bytes.size(), ReadRoom());
    std::memcpy(ReadPlace(), bytes.data(), bytes.size());
    return OnRead({}, bytes.size());
  }
  // `bytes` in as many reads as the free room asks; the last one ends at their end.
  bool FeedAll(std::string_view bytes) {
    // The room is asked anew in each round, since OnRead may use up or free buffer space. Bytes
    // that fit exactly leave the loop and go in whole with the final Feed.
    while (bytes.size() > ReadRoom()) {
      const std::size_t n = ReadRoom();
      if (!Feed(bytes.substr(0, n))) return false;
      bytes.remove_prefix(n);
    }
    return Feed(bytes);
  }
  // A read that completes with an error and no bytes, which is how the end of the stream or a
  // failed connection reaches the session.
  bool End(const error_code& ec) { return OnRead(ec, 0); }
  // The last reads of a stop: `reads` as the socket still holds them, one per read as far as
  // the room goes, then nothing more; the session delivers what it has and closes.
  void Last(const std::vector<std::string>& reads) {
    syslog::DrainClock clock;
    clock.Start(std::chrono::seconds(10), std::chrono::milliseconds(0));
    std::size_t next = 0, offset = 0;
    // Behaves like a non-blocking socket: hands out the listed reads in turn and answers
    // would_block with 0 bytes once they are used up. `next` and `offset` live outside the lambda,
    // so the position carries over from ReadLast to DiscardRest.
    const ReadSome read_some = [&](char* place, std::size_t room, error_code& ec) {
      if (next == reads.size()) {
        ec = asio::error::would_block;
        return std::size_t{0};
      }
      // A read larger than the room is handed out in parts. With room 10 and a read of 25 bytes,
      // the calls return 10, 10 and 5, and then `next` moves on.
      const std::size_t n = std::min(room, reads[next].size() - offset);
      std::memcpy(place, reads[next].data() + offset, n);
      offset += n;
      if (offset == reads[next].size()) ++next, offset = 0;
      ec = {};
      return n;
    };
    // The work happens in the condition: ReadLast is called until it answers false, so the body
    // stays empty.
    while (ReadLast(clock, {}, read_some)) {
    }
    // The session's close finds nothing more in the socket.
    DiscardRest(read_some, std::size_t{1} << 20);
  }
  std::size_t Room() const { return ReadRoom(); }
};

// Octet counting is on unless a caller turns it off; fields not set here keep the defaults of the
// configuration type.
syslog::StreamIntfConfig Entry(std::uint16_t max_msg_len, bool octet = true) {
  syslog::StreamIntfConfig entry;
  entry.max_msg_len = max_msg_len;
  entry.detect_octet_count = octet;
  return entry;
}

// Adds 1 for each line that begins with `prefix`. The match starts at the severity letter, so a
// warning and an error with the same text are counted apart.
std::size_t CountLines(const brd_test::LogCapture& log, std::string_view prefix) {
  std::size_t n = 0;
  for (const std::string& line : log.Lines()) n += line.starts_with(prefix);
  return n;
}

// Each row runs on its own session and log. Limit 16 is used for most cuts because
// "<1>abcdefghijklm" is exactly 16 bytes, 3 for "<1>" and 13 letters, so one more letter goes over
// it.
TEST(StreamSessionFraming, Reads) {
  struct Case {
    const char* name;
    std::uint16_t max_msg_len;
    std::vector<std::string> reads;       // each read; the session reads on after every one
    // Without a value the stream stays open and End is not called, so the expected messages must
    // have come out of the reads alone.
    std::optional<error_code> end;        // how the stream ends, if it does
    std::vector<std::string> messages;
    std::size_t cuts;                     // "The message was truncated" warnings
    // Differs from `cuts` where the stream ended too early: "11 <1>ab" brings 5 of its 11 bytes,
    // so the message is truncated, but it was never over the limit and no advice is expected.
    std::size_t advice;                   // "Recommendation:" warnings (over-long messages)
    // Among the ends in the table, broken_pipe alone is expected to log an error; eof,
    // connection_reset and operation_aborted deliver the pending bytes without one.
    std::size_t errors;
    std::size_t bad = 0;                  // "A message began with the octet count" warnings
  };
  // The count covers "<1>" as well, hence 100000 - 3 letters. The header "100000 " takes 7 bytes,
  // so the expected message is substr(7, 100) at limit 100.
  const std::string long_frame = "100000 <1>" + std::string(100000 - 3, 'a');
  // Announces 123456789 bytes but holds 200003 of them. Its header is 10 bytes long, so the
  // delivered part starts at offset 10.
  const std::string huge_frame = "123456789 <1>" + std::string(200000, 'b');  // rest unsent
  // One row traced: in "18 <1>abcdefghijklmno\n" the count covers 3 + 15 bytes. The first 16 are
  // delivered, "no" is dropped as the rest of the frame, the line feed is an empty line, and
  // "<2>b" follows. Rows holding a NUL need the `s` suffix, since a plain literal would end at the
  // NUL.
  const Case cases[] = {
      {"message split over two reads", 100, {"<1>hel", "lo\n<2>x\n"}, {}, {"<1>hello", "<2>x"},
       0, 0, 0},
      {"frame split inside its count", 100, {"1", "1 <1>ab\ncd\0ef"s}, {}, {"<1>ab\ncd\0ef"s}, 0,
       0, 0},
      {"long line cut, rest of the line dropped", 16, {"<1>abcdefghijklmn\n<2>b", "\n"}, {},
       {"<1>abcdefghijklm", "<2>b"}, 1, 1, 0},
      {"long line over many reads", 16,
       {"<1>abcdefghijklmnop", "qrstuvwxyz", "0123456789", "uvw\n<2>y", "\n"}, {},
       {"<1>abcdefghijklm", "<2>y"}, 1, 1, 0},
      {"long line ends with the stream", 16, {"<1>abcdefghijklmnop", "qrs"}, asio::error::eof,
       {"<1>abcdefghijklm"}, 1, 1, 0},
      {"oversize count cut, rest of the frame dropped", 16, {"18 <1>abcdefghijklmno\n", "<2>b\n"},
       {}, {"<1>abcdefghijklm", "<2>b"}, 1, 1, 0},
      {"oversize count, rest over three reads", 16,
       {"20 <1>abcdefghijklm", "no", "pq<2>x\n"}, {}, {"<1>abcdefghijklm", "<2>x"}, 1, 1, 0},
      {"dropped bytes that look like frames", 16, {"30 <1>abcdefghijklm12", " <1>\nfake\n5 <2>b\n"},
       {}, {"<1>abcdefghijklm", "<2>b"}, 1, 1, 0},
      {"end without a final delimiter", 100, {"<1>a\n<2>tail"}, asio::error::eof,
       {"<1>a", "<2>tail"}, 0, 0, 0},
      {"reset delivers pending bytes quietly", 100, {"<2>tail"}, asio::error::connection_reset,
       {"<2>tail"}, 0, 0, 0},
      {"time-out delivers pending bytes", 100, {"<2>tail"}, asio::error::operation_aborted,
       {"<2>tail"}, 0, 0, 0},
      {"unfinished frame at the end is cut", 100, {"11 <1>ab"}, asio::error::eof, {"<1>ab"}, 1,
       0, 0},
      {"other errors are logged", 100, {"<2>tail"}, asio::error::broken_pipe, {"<2>tail"}, 0, 0,
       1},
      // A read that ends at exactly the limit says nothing about where the line ends.
      {"line, a read ends at the limit, LF", 16, {"<1>abcdefghijklm", "nop\n<2>b\n"}, {},
       {"<1>abcdefghijklm", "<2>b"}, 1, 1, 0},
      {"line, a read ends at the limit, CR", 16, {"<1>abcdefghijklm", "n\r<2>b\r"}, {},
       {"<1>abcdefghijklm", "<2>b"}, 1, 1, 0},
      {"line, a read ends at the limit, NUL", 16, {"<1>abcdefghijklm", "nopqrstu\0<2>b\0"s},
       {}, {"<1>abcdefghijklm", "<2>b"}, 1, 1, 0},
      {"line, a read ends at the limit, then its LF", 16, {"<1>abcdefghijklm", "\n<2>b\n"}, {},
       {"<1>abcdefghijklm", "<2>b"}, 0, 0, 0},
      {"line of the limit, then the stream ends", 16, {"<1>abcdefghijklm"}, asio::error::eof,
       {"<1>abcdefghijklm"}, 0, 0, 0},
      {"frame of the limit over two reads", 16, {"16 <1>abcdefghij", "klm4 <2>b"}, {},
       {"<1>abcdefghijklm", "<2>b"}, 0, 0, 0},
      {"frame of one over the limit, a read ends at the limit", 16,
       {"17 <1>abcdefghijklm", "n4 <2>b"}, {}, {"<1>abcdefghijklm", "<2>b"}, 1, 1, 0},
      {"count cut in its sixth digit", 16, {"<1>a\n10000", "0 <1>xyz"}, asio::error::eof,
       {"<1>a", "<1>xyz"}, 1, 0, 0},
      // Counts of six digits and more: the frame is cut, the rest skipped by its count.
      {"frame of 100,000 bytes, frames behind it", 100, {long_frame + "4 <2>b\n5 <3>cd"}, {},
       {long_frame.substr(7, 100), "<2>b", "<3>cd"}, 1, 1, 0},
      {"frame of nine digits, cut by the stream's end", 100, {huge_frame}, asio::error::eof,
       {huge_frame.substr(10, 100)}, 1, 1, 0},
      // A count no frame has is named, and the frames behind it arrive.
      {"ten digits, the next frame ends the line", 100, {"1234567890 <1>abc5 <2>bc"}, {},
       {"1234567890 <1>abc", "<2>bc"}, 0, 0, 0, 1},
      {"leading zero, over the limit, next frame in the next read", 16,
       {"0123 <1>abcdefghijklmnopqrs", "tuv5 <2>bc"}, {}, {"0123 <1>abcdefgh", "<2>bc"}, 1, 1,
       0, 1},
      {"leading zero, next frame's count cut by the read", 16,
       {"0123 <1>abcdefghijklmnopqrs1", "2 <2>abcdefghi"}, {}, {"0123 <1>abcdefgh",
       "<2>abcdefghi"}, 1, 1, 0, 1},
      {"leading zero, a possible frame cut by the stream's end", 16, {"0123 <1>abc 1"},
       asio::error::eof, {"0123 <1>abc 1"}, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::LogCapture log;
    // Declared before the session so that it is destroyed after it; the session's handler writes
    // into it.
    std::vector<std::string> got;
    FramingSession session(Entry(c.max_msg_len), got);
    bool reading = true;
    for (const std::string& read : c.reads) {
      // Checks the answer to the read before: a session that stopped reading must not be fed
      // again. The answer to the last read is checked after the loop.
      ASSERT_TRUE(reading);
      reading = session.FeedAll(read);
    }
    EXPECT_TRUE(reading);
    if (c.end) {
      // The session must not ask for another read after an error, a plain end of stream included.
      EXPECT_FALSE(session.End(*c.end));
    }
    EXPECT_EQ(got.size(), c.messages.size());
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(CountLines(log, "W [Receiver] (Client TCP/127.0.0.1:5000) The message was truncated"),
              c.cuts);
    EXPECT_EQ(CountLines(log, "W [Receiver] (Client TCP/127.0.0.1:5000) Recommendation:"),
              c.advice);
    EXPECT_EQ(CountLines(log, "E [Receiver] (Client TCP/127.0.0.1:5000) Error ("), c.errors);
    EXPECT_EQ(CountLines(log, "W [Receiver] (Client TCP/127.0.0.1:5000) A message began with "
                              "the octet count"),
              c.bad);
  }
}

// A stop's last reads cut and frame as every other read, and what they leave is delivered.
TEST(StreamSessionFraming, LastReadsAtAStop) {
  // The third-to-last bytes matter less here than the split: "1000" arrives before the stop and
  // substr(4) brings "00 <1>aaa...", so the count must be put together across the stop.
  const std::string long_frame = "100000 <1>" + std::string(100000 - 3, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // before the stop
    // May be empty; then the session delivers what its buffer already holds.
    std::vector<std::string> last;   // what the socket holds then
    std::vector<std::string> messages;
    std::size_t cuts;
  };
  // In the last row "1" and "2 <2>abcdefghi" join to "12 <2>abcdefghi", a frame of 3 + 9 bytes.
  // The line before it ends where that header starts and so keeps its trailing space.
  const Case cases[] = {
      {"a line read up to the limit goes on", {"<1>abcdefghijklm"}, {"nop\n<2>b\n"},
       {"<1>abcdefghijklm", "<2>b"}, 1},
      {"a line read up to the limit ends", {"<1>abcdefghijklm"}, {"\r<2>b"},
       {"<1>abcdefghijklm", "<2>b"}, 0},
      {"a line read up to the limit, nothing more", {"<1>abcdefghijklm"}, {},
       {"<1>abcdefghijklm"}, 0},
      {"a count of six digits cut by the read", {"<1>x\n1000"}, {long_frame.substr(4), "4 <2>b"},
       {"<1>x", long_frame.substr(7, 16), "<2>b"}, 1},
      {"a count no frame has, the next frame in the last read", {"0123 <1>abc 1"},
       {"2 <2>abcdefghi"}, {"0123 <1>abc ", "<2>abcdefghi"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    brd_test::LogCapture log;
    std::vector<std::string> got;
    FramingSession session(Entry(16), got);
    for (const std::string& read : c.reads) ASSERT_TRUE(session.FeedAll(read));
    session.Last(c.last);
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(CountLines(log, "W [Receiver] (Client TCP/127.0.0.1:5000) The message was truncated"),
              c.cuts);
  }
}

TEST(StreamSessionFraming, BufferNeverFills) {
  // Frames of exactly the limit, cut at every position, always leave room for the next read.
  std::vector<std::string> got;
  FramingSession session(Entry(16), got);
  // The header of 3 bytes and the message of 16 make 19. Reads of 7 cut the first frame after 7
  // and 14 bytes, the second after 2, 9 and 16, the third after 4, 11 and 18, so both headers and
  // bodies are split.
  const std::string frame = "16 <1>abcdefghijklm";
  const std::string stream = frame + frame + frame;
  // The loop header has no step, as a read may be shorter than 7 bytes when the room is; `i` moves
  // on by what was fed.
  for (std::size_t i = 0; i < stream.size();) {
    ASSERT_GT(session.Room(), 0u);
    const std::size_t n = std::min<std::size_t>(7, session.Room());
    ASSERT_TRUE(session.Feed(std::string_view(stream).substr(i, n)));
    i += n;
  }
  EXPECT_EQ(got, std::vector<std::string>(3, "<1>abcdefghijklm"));
}

TEST(StreamSessionFraming, CountsStatistics) {
  std::vector<std::string> got;
  FramingSession session(Entry(100), got);
  ASSERT_TRUE(session.Feed("<1>ab\n<2>cde\n"));
  // The record's mutex is held for as long as `info` is read through the reference below.
  std::lock_guard lock(session.Record()->mutex);
  const syslog::SessionInfo& info = session.Record()->info;
  EXPECT_EQ(info.messages_received, 2u);
  // "<1>ab" has 5 octets and "<2>cde" 6; the line feeds are not counted.
  EXPECT_EQ(info.octets_received, 11u);
  EXPECT_NE(info.first_message_time, 0);
  EXPECT_GE(info.last_message_time, info.first_message_time);
  // The clock may pass into a new second between the two messages, which leaves one in each
  // counter, so their sum is checked.
  EXPECT_EQ(info.messages_current_second + info.messages_last_second, 2u);
  EXPECT_EQ(info.peer, asio::ip::address_v4::loopback());
}

TEST(SessionInfo, PerSecondCounters) {
  syslog::SessionInfo info;
  // A second is 10,000,000 time units, so one unit is 100 nanoseconds and the "+ 5" below stays
  // within the same second.
  constexpr std::int64_t kSecond = 10'000'000;
  info.CountMessage(100 * kSecond, 10);
  info.CountMessage(100 * kSecond + 5, 20);
  info.CountMessage(103 * kSecond, 7);  // seconds without messages do not count as finished
  // The message at second 103 closes second 100 with 10 + 20 = 30 octets in 2 messages. Second 104
  // then closes 103 with 7 octets, which leaves the maximum at 30.
  EXPECT_EQ(info.octets_last_second, 30u);
  EXPECT_EQ(info.messages_last_second, 2u);
  EXPECT_EQ(info.max_octets_per_second, 30u);
  EXPECT_EQ(info.octets_current_second, 7u);
  info.CountMessage(104 * kSecond, 1);
  EXPECT_EQ(info.max_octets_per_second, 30u);
  EXPECT_EQ(info.octets_last_second, 7u);
  EXPECT_EQ(info.messages_received, 4u);
  EXPECT_EQ(info.first_message_time, 100 * kSecond);
}

}  // namespace
