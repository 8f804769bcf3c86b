#pragma once
// ui::JsonFileBody: a reply body that is a file's bytes as one JSON string, escaped exactly as
// boost::json::serialize escapes a string, read from the file and escaped a piece at a time
// while the reply is written: however large the file, the server holds one piece of it.
//
// The body's size (Content-Length) is counted by one pass over the file when it is opened;
// the writer sends the bytes the file held then and fails the reply when the file has shrunk
// meanwhile.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>

namespace ui {

// The bytes boost::json::serialize gives `text` inside the quotes.
std::uint64_t JsonEscapedSize(std::string_view text);
// Appends those bytes to `out`.
void AppendJsonEscaped(std::string& out, std::string_view text);

struct JsonFileBody {
  // Bytes of the file read (and escaped) per piece.
  static constexpr std::size_t kPieceBytes = 65536;

  class value_type {
   public:
    // Opens `path` for reading and counts the reply's size. An error leaves the body empty.
    boost::system::error_code Open(const std::filesystem::path& path);
    // The reply's bytes: the escaped file and the two quotes.
    std::uint64_t Size() const { return size_; }

   private:
    friend struct JsonFileBody;
    boost::beast::file file_;
    std::uint64_t file_bytes_ = 0;
    std::uint64_t size_ = 2;
  };

  static std::uint64_t size(const value_type& body) { return body.size_; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, value_type& body)
        : body_(body) {}

    void init(boost::system::error_code& ec);
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec);

   private:
    value_type& body_;
    std::uint64_t read_ = 0;  // bytes of the file escaped so far
    bool started_ = false;    // the opening quote was sent
    bool ended_ = false;      // the closing quote was sent
    std::vector<char> in_;
    std::string out_;
  };
};

}  // namespace ui
