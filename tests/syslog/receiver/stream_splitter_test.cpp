/*
 * Checks how a byte stream is split into messages, by counted frames or by delimiters, on plain
 * strings without a session. Next takes one message from the front of a span and shortens the
 * span; an empty result means that it has no message to give from those bytes. When a message is
 * cut at the limit, Next also describes what remains of it, and Drop must then remove that
 * remainder before splitting goes on. The tables cover both steps, including input that ends in
 * the middle of a header, and one test fixes the buffer size this needs.
 */
#include "syslog/receiver/stream_splitter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using syslog::StreamSplitter;

struct Split {
  std::vector<std::string> messages;  // a truncated message is marked with a trailing "|T"
  std::string rest;                   // bytes left for the next read
};

// Calls Next until the span is used up, no message is ready or one was cut. `more_may_come` tells
// Next whether an unfinished end may wait for another read or has to be delivered now.
Split SplitAll(const StreamSplitter& splitter, std::string_view input, bool more_may_come) {
  Split out;
  std::string_view span = input;
  while (!span.empty()) {
    bool truncated = false;
    const std::string_view message = splitter.Next(span, more_may_come, truncated);
    // Next may leave bytes in the span when it waits for more, so without this exit the loop would
    // ask about the same bytes forever.
    if (message.empty()) break;
    out.messages.emplace_back(message);
    if (truncated) {
      out.messages.back() += "|T";
      break;  // a session ends after a cut message; the rest is its final pass
    }
  }
  // Copied, because the span still points into the caller's input.
  out.rest = std::string(span);
  return out;
}

using namespace std::string_literals;

TEST(StreamSplitter, Table) {
  // The arguments are the message limit, whether octet counts are recognised, and whether CR and
  // LF end a line as well as NUL. In `nul_only` a line feed is therefore part of the message.
  const StreamSplitter crlf_octet{16, true, true};
  const StreamSplitter nul_only{16, false, false};
  const StreamSplitter crlf_plain{16, false, true};
  struct Case {
    const char* name;
    StreamSplitter splitter;
    std::string input;
    // False is the final pass: "<1>a\n<2>par" then gives "<2>par" as a message, while true leaves
    // it in `rest`.
    bool more;
    std::vector<std::string> messages;
    std::string rest;
  };
  // A line of exactly 16 bytes has to wait for the next one: a delimiter makes it complete, an "n"
  // makes it too long. Counts have up to nine digits and no leading zero, so "05 <1>x 3 <2>" is a
  // line that ends where the header "3 <2>" begins. With limit 4, a run of 11 digits still waits
  // for its end, while 21 digits are cut as text after "1234".
  const Case cases[] = {
      {"CR LF pairs and empty lines", crlf_octet, "<1>a\r\n\r\n<2>b\r\n\n\r\n<3>c\r\n", true,
       {"<1>a", "<2>b", "<3>c"}, ""},
      {"NUL only keeps CR and LF", nul_only, "<1>a\r\nb\0<2>c\0"s, true, {"<1>a\r\nb", "<2>c"}, ""},
      {"unfinished line waits", crlf_plain, "<1>a\n<2>par", true, {"<1>a"}, "<2>par"},
      {"final pass delivers the unfinished line", crlf_plain, "<1>a\n<2>par", false,
       {"<1>a", "<2>par"}, ""},
      {"line longer than the limit is cut", crlf_plain, "<1>abcdefghijklmnopq\n<2>b\n", true,
       {"<1>abcdefghijklm|T"}, "nopq\n<2>b\n"},
      {"line of exactly the limit waits for its next byte", crlf_plain, "<1>abcdefghijklm",
       true, {}, "<1>abcdefghijklm"},
      {"line of exactly the limit and its delimiter", crlf_plain, "<1>abcdefghijklm\r<2>b\n",
       true, {"<1>abcdefghijklm", "<2>b"}, ""},
      {"line of exactly the limit at the end is complete", crlf_plain, "<1>abcdefghijklm", false,
       {"<1>abcdefghijklm"}, ""},
      {"line of one byte over the limit", crlf_plain, "<1>abcdefghijklmn", true,
       {"<1>abcdefghijklm|T"}, "n"},
      {"NUL-framed line of exactly the limit waits", nul_only, "<1>abcdefghij\nlm", true, {},
       "<1>abcdefghij\nlm"},
      {"delimiter after a full line is skipped", crlf_plain, "\n<2>b\n", true, {"<2>b"}, ""},
      {"octet count with LF and NUL inside", crlf_octet, "11 <1>ab\ncd\0ef8 <2>xyzwv"s, true,
       {"<1>ab\ncd\0ef"s, "<2>xyzwv"}, ""},
      {"count not followed by '<' is a line", crlf_octet, "11 abc\n", true, {"11 abc"}, ""},
      {"frame of exactly the limit", crlf_octet, "16 <1>abcdefghijklm4 <2>b", true,
       {"<1>abcdefghijklm", "<2>b"}, ""},
      {"frame of one byte under the limit", crlf_octet, "15 <1>abcdefghijkl\n", true,
       {"<1>abcdefghijkl"}, ""},
      {"six digits are a count of a long frame", crlf_octet, "123456 <1>x\n", true, {},
       "123456 <1>x\n"},
      {"a long frame cut by the end", crlf_octet, "123456 <1>x\n", false, {"<1>x\n|T"}, ""},
      {"nine digits are a count", crlf_octet, "999999999 <1>abcdefghijklmnopq", true,
       {"<1>abcdefghijklm|T"}, "nopq"},
      {"a count cut in its seventh digit waits", crlf_octet, "<1>a\n1000000", true, {"<1>a"},
       "1000000"},
      {"ten digits are no count: the line ends at the next frame", crlf_octet,
       "1234567890 <1>xy4 <2>a", true, {"1234567890 <1>xy", "<2>a"}, ""},
      {"a count longer than a tiny limit", StreamSplitter{4}, "1234567 <1>abcdef", true,
       {"<1>a|T"}, "bcdef"},
      {"a count longer than a tiny limit waits for its space", StreamSplitter{4}, "1234567",
       true, {}, "1234567"},
      {"ten digits with a tiny limit wait for their end", StreamSplitter{4}, "12345678901",
       true, {}, "12345678901"},
      {"a count no frame has, longer than a tiny limit", StreamSplitter{4}, "12345678901 <1>\n",
       true, {"1234|T"}, "5678901 <1>\n"},
      {"digits longer than a tiny limit and a judged run", StreamSplitter{4},
       "123456789012345678901", true, {"1234|T"}, "56789012345678901"},
      {"leading zero is no count", crlf_octet, "05 <1>x\n", true, {"05 <1>x"}, ""},
      {"leading zero: the line ends at the next frame", crlf_octet, "05 <1>x 3 <2>", true,
       {"05 <1>x ", "<2>"}, ""},
      {"no count: ten digits, and digits after a digit, start no frame", StreamSplitter{64},
       "05 <1>x 1234567890 <2>a\n", true, {"05 <1>x 1234567890 <2>a"}, ""},
      {"no count: a possible frame at the end waits", crlf_octet, "05 <1>x 3", true, {},
       "05 <1>x 3"},
      {"no count: a possible frame at the end of the stream", crlf_octet, "05 <1>x 3", false,
       {"05 <1>x 3"}, ""},
      {"no count and over the limit", crlf_octet, "0 <1>abcdefghijklmnop 2 <2>", true,
       {"0 <1>abcdefghijk|T"}, "lmnop 2 <2>"},
      {"digits then '<' without a space", crlf_octet, "12<1>x\n", true, {"12<1>x"}, ""},
      {"count larger than the limit", crlf_octet, "20 <1>abcdefghijklmnopq", true,
       {"<1>abcdefghijklm|T"}, "nopq"},
      {"incomplete frame waits", crlf_octet, "11 <1>ab", true, {}, "11 <1>ab"},
      {"incomplete frame at the end is truncated", crlf_octet, "11 <1>ab", false, {"<1>ab|T"},
       ""},
      {"header cut inside the digits waits", crlf_octet, "<1>a\n123", true, {"<1>a"}, "123"},
      {"header cut after the space waits", crlf_octet, "12 ", true, {}, "12 "},
      {"two bytes wait", crlf_octet, "12", true, {}, "12"},
      {"cut header at the end is a line", crlf_octet, "12 ", false, {"12 "}, ""},
      {"octet counting off reads digits as text", crlf_plain, "5 <1>abc\n", true, {"5 <1>abc"},
       ""},
      {"only delimiters", crlf_octet, "\r\n\0\n"s, false, {}, ""},
  };
  // Messages and rest are both compared, so bytes that were lost or taken too early show up even
  // when the messages are right.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Split got = SplitAll(c.splitter, c.input, c.more);
    EXPECT_EQ(got.messages, c.messages);
    EXPECT_EQ(got.rest, c.rest);
  }
}

// The byte beyond the limit lets a full line see whether a delimiter follows. With limit 4 the
// first sum would be 9 + 1 + 4 + 1 = 15, less than the 22 needed to judge a long run of digits, so
// the larger size counts.
TEST(StreamSplitter, BufferFitsLongestFrameHeader) {
  // Nine digits and a space in front of a message of the limit, and one byte more.
  EXPECT_EQ((StreamSplitter{100, true, true}.BufferSize()), 111u);
  EXPECT_EQ((StreamSplitter{100, false, true}.BufferSize()), 101u);
  // A run of 20 digits, its space and one byte more, with a tiny limit.
  EXPECT_EQ((StreamSplitter{4, true, true}.BufferSize()), 22u);
}

// What a cut message leaves behind: the rest of its counted frame, or of its line, which Drop
// takes away as far as the bytes at hand reach.
TEST(StreamSplitter, OverflowOfACutMessage) {
  const StreamSplitter crlf_octet{16, true, true};
  const StreamSplitter nul_only{16, false, false};
  struct Case {
    const char* name;
    StreamSplitter splitter;
    std::string input;
    // `frame_bytes` is what is left of a counted frame; `line` is set instead when the end is
    // found by a delimiter and the length is unknown.
    syslog::StreamOverflow overflow;  // after Next
    std::string after_drop;           // the span after Drop
    syslog::StreamOverflow left;      // the overflow after Drop
  };
  // Count 99999 traced: 16 bytes are delivered, which leaves 99983. The span still holds "nop", so
  // Drop takes 3 and 99980 stay for later reads. A dropped line stops in front of its delimiter,
  // which remains in the span.
  const Case cases[] = {
      {"count 20, 4 bytes beyond the limit", crlf_octet, "20 <1>abcdefghijklmnopq\n<2>b",
       {4, false}, "\n<2>b", {0, false}},
      {"count 99999, the rest still to come", crlf_octet, "99999 <1>abcdefghijklmnop",
       {99999 - 16, false}, "", {99999 - 16 - 3, false}},
      {"count 100000, the rest still to come", crlf_octet, "100000 <1>abcdefghijklmnop",
       {100000 - 16, false}, "", {100000 - 16 - 3, false}},
      {"count of nine digits", crlf_octet, "999999999 <1>abcdefghijklmnop",
       {999999999 - 16, false}, "", {999999999 - 16 - 3, false}},
      {"line, delimiter in the span", crlf_octet, "<1>abcdefghijklmnop\r\n<2>b", {0, true},
       "\r\n<2>b", {0, false}},
      {"line, no delimiter yet", crlf_octet, "<1>abcdefghijklmnopqrs", {0, true}, "", {0, true}},
      {"NUL framing drops line feeds too", nul_only, "<1>abcdefghijklmn\nop\0<2>b"s, {0, true},
       "\0<2>b"s, {0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view span = c.input;
    bool truncated = false;
    syslog::StreamOverflow overflow;
    // Looking for '<' skips the count where there is one; in the rows without a count it is at
    // position 0, so the same expression gives the expected first 16 bytes.
    EXPECT_EQ(c.splitter.Next(span, true, truncated, overflow),
              c.input.substr(c.input.find('<'), 16));
    EXPECT_TRUE(truncated);
    EXPECT_EQ(overflow.frame_bytes, c.overflow.frame_bytes);
    EXPECT_EQ(overflow.line, c.overflow.line);
    // Drop changes both arguments: the span loses the dropped bytes, and the overflow keeps what
    // later reads still have to lose.
    c.splitter.Drop(span, overflow);
    EXPECT_EQ(span, c.after_drop);
    EXPECT_EQ(overflow.frame_bytes, c.left.frame_bytes);
    EXPECT_EQ(overflow.line, c.left.line);
  }
  // A frame cut by the end of the stream leaves nothing to drop.
  std::string_view span = "11 <1>ab";
  bool truncated = false;
  syslog::StreamOverflow overflow;
  // On the final pass the frame is delivered with 5 of its 11 bytes. It counts as truncated, yet
  // nothing stays pending, as no further bytes will come.
  EXPECT_EQ(crlf_octet.Next(span, false, truncated, overflow), "<1>ab");
  EXPECT_TRUE(truncated);
  EXPECT_FALSE(overflow.Pending());
}

// A message that began with a count no frame has and is cut: the rest of its line is dropped
// up to the next delimiter or frame header, across reads too.
TEST(StreamSplitter, OverflowOfALineWithoutACount) {
  const StreamSplitter crlf_octet{16, true, true};
  struct Case {
    const char* name;
    // The first read goes through Next and Drop. Each later one is joined to what Drop left before
    // and then passed to Drop again.
    std::vector<std::string> reads;  // after the first, each is dropped as far as it goes
    std::string left;                // what the last Drop leaves
    bool pending;                    // whether the overflow is still pending then
  };
  // First row traced: the message is the 16 bytes "0 <1>abcdefghijk", Drop removes "lmnop " and
  // stops at "2 <2>". Digits at the end of a read may begin a header, so " 12" leaves "12" in the
  // span with the overflow still pending. A "2" that continues a longer run of digits from the
  // read before starts no frame.
  const Case cases[] = {
      {"a frame header ends it", {"0 <1>abcdefghijklmnop 2 <2>"}, "2 <2>", false},
      {"a delimiter ends it", {"0 <1>abcdefghijklmnop\n2 <2>"}, "\n2 <2>", false},
      {"the header comes with the next read", {"0 <1>abcdefghijklmnop", " 12 <2>"}, "12 <2>",
       false},
      {"a possible header at the end stays", {"0 <1>abcdefghijklmnop", " 12"}, "12", true},
      {"a possible header cut by the read", {"0 <1>abcdefghijklmno1", "2 <2>x"}, "12 <2>x",
       false},
      {"digits after a digit of the read before", {"0 <1>abcdefghijklmno12345678901",
       "2 <2>x\n"}, "\n", false},
      {"ten digits are no header", {"0 <1>abcdefghijklmnop", " 1234567890 <2>\n"}, "\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view span = c.reads[0];
    bool truncated = false;
    syslog::StreamOverflow overflow;
    std::string_view bad_count;
    const std::string_view message = crlf_octet.Next(span, true, truncated, overflow, bad_count);
    EXPECT_EQ(message, c.reads[0].substr(0, 16));
    EXPECT_TRUE(truncated);
    // The reported count is the text in front of the first space, here "0".
    EXPECT_EQ(bad_count, c.reads[0].substr(0, c.reads[0].find(' ')));
    EXPECT_TRUE(overflow.line);
    // With `resync` set, a frame header ends the dropping as well as a delimiter does; a message
    // that began with a valid count needs neither, since its length is known.
    EXPECT_TRUE(overflow.resync);
    crlf_octet.Drop(span, overflow);
    std::string kept;  // what a session keeps for the next read, then that read behind it
    for (std::size_t i = 1; i < c.reads.size(); ++i) {
      // The joined string is built completely before it is assigned, so `span` may still point
      // into the old `kept`. Afterwards it must be set to the new contents, as the old ones are
      // gone.
      kept = std::string(span) + c.reads[i];
      span = kept;
      crlf_octet.Drop(span, overflow);
    }
    EXPECT_EQ(span, c.left);
    // The overflow has to stay pending while a possible header is unfinished, since the next read
    // may show that the digits belong to the dropped line.
    EXPECT_EQ(overflow.Pending(), c.pending);
  }
}

}  // namespace
