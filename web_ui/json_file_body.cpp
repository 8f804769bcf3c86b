/*
 * Sends a file as one JSON string while holding only a piece of it. Open makes a first pass that
 * counts the escaped length and rewinds; the writer's get calls then read through the same handle,
 * each escaping one piece into out_ and lending that buffer to the caller. Counting and escaping
 * both go through EscapeOf, so they follow one rule. The read position belongs to the body, so
 * Open must succeed before a writer starts.
 */
#include "web_ui/json_file_body.h"

#include <algorithm>

#include <boost/system/errc.hpp>

namespace ui {

namespace {

// What boost::json::serialize writes for each byte: 0 for the byte itself, a letter for a
// two-character escape, 'u' for \u00XX.
constexpr char EscapeOf(unsigned char c) {
  switch (c) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return c < 0x20 ? 'u' : 0;
  }
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::uint64_t JsonEscapedSize(std::string_view text) {
  std::uint64_t n = 0;
  for (char ch : text) {
    const char e = EscapeOf(static_cast<unsigned char>(ch));
    // 0x01 counts six bytes, a newline two, a letter one. Bytes from 0x80 up also count one, so a
    // UTF-8 sequence may be split between pieces.
    n += e == 0 ? 1 : e == 'u' ? 6 : 2;
  }
  return n;
}

void AppendJsonEscaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;  // start of the bytes copied as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char e = EscapeOf(c);
    if (e == 0) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    if (e != 'u') {
      out += '\\';
      out += e;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

boost::system::error_code JsonFileBody::value_type::Open(const std::filesystem::path& path) {
  boost::system::error_code ec;
  file_.open(path.c_str(), boost::beast::file_mode::scan, ec);
  if (ec) return ec;
  std::vector<char> piece(kPieceBytes);
  std::uint64_t bytes = 0;
  std::uint64_t size = 2;
  for (;;) {
    const std::size_t n = file_.read(piece.data(), piece.size(), ec);
    if (ec) return ec;
    if (n == 0) break;
    bytes += n;
    size += JsonEscapedSize(std::string_view(piece.data(), n));
  }
  // Without the rewind the writer's first read of a non-empty file would find its end and fail the
  // reply.
  file_.seek(0, ec);
  if (ec) return ec;
  file_bytes_ = bytes;
  size_ = size;
  return {};
}

void JsonFileBody::writer::init(boost::system::error_code& ec) {
  ec = {};
  in_.resize(kPieceBytes);
}

boost::optional<std::pair<JsonFileBody::writer::const_buffers_type, bool>>
JsonFileBody::writer::get(boost::system::error_code& ec) {
  ec = {};
  if (ended_) return boost::none;
  out_.clear();
  if (!started_) {
    out_ += '"';
    started_ = true;
  }
  // An empty file skips this block, and the first call sends both quotes at once.
  if (read_ < body_.file_bytes_) {
    // Capped at the counted length, so bytes appended since Open are not sent.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), body_.file_bytes_ - read_));
    const std::size_t n = body_.file_.read(in_.data(), want, ec);
    if (ec) return boost::none;
    if (n == 0) {
      // The file is shorter than when its size was counted: the reply cannot be completed.
      ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
      return boost::none;
    }
    read_ += n;
    AppendJsonEscaped(out_, std::string_view(in_.data(), n));
  }
  if (read_ >= body_.file_bytes_) {
    out_ += '"';
    ended_ = true;
  }
  // The buffer points into out_ and holds only until the next call clears it.
  return std::make_pair(boost::asio::const_buffer(out_.data(), out_.size()), !ended_);
}

}  // namespace ui
