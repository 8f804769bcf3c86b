// The streamed JSON string of a file against boost::json::serialize of the same bytes: seeded
// random files of random sizes (around the piece size and its multiples), written through the
// body's writer as the HTTP serializer drives it. BRD_JSON_FILE_SEED and BRD_JSON_FILE_COUNT run
// a longer series.

#include "web_ui/json_file_body.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "tests/support/data_root.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// What the writer sends for `file`, all pieces joined; `pieces` counts them.
std::string Written(const fs::path& file, std::uint64_t& size, int& pieces) {
  ui::JsonFileBody::value_type body;
  EXPECT_FALSE(body.Open(file));
  size = ui::JsonFileBody::size(body);
  http::response_header<> header;
  ui::JsonFileBody::writer writer(header, body);
  boost::system::error_code ec;
  writer.init(ec);
  EXPECT_FALSE(ec);
  std::string out;
  pieces = 0;
  for (;;) {
    auto piece = writer.get(ec);
    EXPECT_FALSE(ec) << ec.message();
    if (!piece) break;
    ++pieces;
    out.append(static_cast<const char*>(piece->first.data()), piece->first.size());
    if (!piece->second) break;
  }
  return out;
}

class JsonFileBodyTest : public brd_test::DataRootTest {};

TEST_F(JsonFileBodyTest, MatchesTheJsonWriterForRandomFiles) {
  const std::uint64_t seed = EnvNumber("BRD_JSON_FILE_SEED", 166);
  const std::uint64_t count = EnvNumber("BRD_JSON_FILE_COUNT", 40);
  std::mt19937_64 random(seed);
  const std::size_t piece = ui::JsonFileBody::kPieceBytes;
  const fs::path file = brd_test::TestRoot() / "f.bin";
  for (std::uint64_t n = 0; n < count; ++n) {
    // Sizes near 0, near one piece and near several, and any below four pieces.
    std::size_t size = 0;
    switch (random() % 3) {
      case 0:
        size = random() % 4;
        break;
      case 1:
        size = piece * (1 + random() % 3) + (random() % 5) - 2;
        break;
      default:
        size = random() % (4 * piece);
    }
    // Mostly text, with every escaped byte and bytes above 0x7F mixed in.
    std::string data(size, '\0');
    for (char& c : data) {
      const auto r = random() % 8;
      c = r < 5 ? static_cast<char>('a' + random() % 26) : static_cast<char>(random() & 0xFF);
    }
    brd_test::WriteText(file, data);
    SCOPED_TRACE("seed " + std::to_string(seed) + " file " + std::to_string(n) + " of " +
                 std::to_string(size) + " bytes");
    std::uint64_t announced = 0;
    int pieces = 0;
    const std::string got = Written(file, announced, pieces);
    const std::string want = boost::json::serialize(boost::json::string(data));
    ASSERT_EQ(got, want);
    EXPECT_EQ(announced, want.size());
    EXPECT_EQ(pieces, size == 0 ? 1 : static_cast<int>((size + piece - 1) / piece));
  }
}

TEST_F(JsonFileBodyTest, AMissingFileIsAnError) {
  ui::JsonFileBody::value_type body;
  EXPECT_TRUE(body.Open(brd_test::TestRoot() / "none"));
}

}  // namespace
