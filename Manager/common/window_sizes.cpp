/*
 * Keeps window sizes in small text files, one per key. Saving packs width, height and an optional
 * extra text into one line; loading reads it back and drops sizes outside the limits.
 * WindowSplitText and ParseWindowSplit convert the split ratio that can travel as the extra text.
 * Both file functions check the key before they ask for the folder, which is created on demand,
 * even by a load.
 */
#include "Manager/common/window_sizes.h"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "platform/known_folders.h"

namespace {

constexpr std::uint32_t kMinSide = 100;
constexpr std::uint32_t kMaxSide = 10000;
constexpr std::uint64_t kMaxFileBytes = 1024;

// The key is appended to the folder path, so a "/" would lead elsewhere, and a NUL would end the
// name early in system calls.
bool IsPlainFileName(std::string_view key) {
  return !key.empty() && key != "." && key != ".." && key.find('/') == std::string_view::npos &&
         key.find('\0') == std::string_view::npos;
}

}  // namespace

std::string WindowSizeText(WindowSize size, std::string_view extra) {
  // 800 by 600 gives 800 * 4294967296 + 600 = 3435973837400. The limits are not applied here, so a
  // side of 50 is written but yields no size when read.
  const std::uint64_t value = (std::uint64_t{size.width} << 32) + size.height;
  std::string text = std::to_string(value);
  if (!extra.empty()) {
    text += ' ';
    text += extra;
  }
  return text;
}

StoredWindowSize ParseWindowSizeText(std::string_view text) {
  StoredWindowSize stored;
  std::string_view number = text;
  if (const auto space = text.find(' ');
      space != std::string_view::npos && space + 1 < text.size()) {
    stored.extra = std::string(text.substr(space + 1));
    number = text.substr(0, space);
  }
  // Leading digits only; a number too long for 64 bits gives no size.
  std::uint64_t value = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') break;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap; the extra text already found is still
    // returned.
    if (value > (UINT64_MAX - digit) / 10) return stored;
    value = value * 10 + digit;
  }
  const WindowSize size{static_cast<std::uint32_t>(value >> 32),
                        static_cast<std::uint32_t>(value & 0xFFFFFFFFu)};
  if (size.width >= kMinSide && size.width <= kMaxSide && size.height >= kMinSide &&
      size.height <= kMaxSide)
    stored.size = size;
  return stored;
}

std::string WindowSplitText(double ratio) { return fmt::format("{:.6f}", ratio); }

std::optional<double> ParseWindowSplit(std::string_view extra) {
  if (extra.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(extra.data(), extra.data() + extra.size(), value);
  if (ec != std::errc() || end == extra.data()) return std::nullopt;
  // Written as a negated test so that NaN, which from_chars accepts, is refused too. Rounding
  // matters at the edges: 0.0000001 is stored as "0.000000" and reads back as none.
  if (!(value > 0 && value < 1)) return std::nullopt;
  return value;
}

std::filesystem::path WindowSizesFolder() {
  const std::filesystem::path base = platform::RoamingAppDataDir();
  if (base.empty()) return {};
  std::filesystem::path folder = base / "Brindle7" / "window-sizes";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {};
  return folder;
}

boost::system::result<void> SaveWindowSizeFile(std::string_view key, WindowSize size,
                                               std::string_view extra) {
  if (!IsPlainFileName(key))
    return boost::system::error_code(EINVAL, boost::system::generic_category());
  const std::filesystem::path folder = WindowSizesFolder();
  if (folder.empty())
    return boost::system::error_code(ENOENT, boost::system::generic_category());
  return core::WriteFileData(folder / std::string(key), WindowSizeText(size, extra),
                             core::WriteMode::Overwrite);
}

StoredWindowSize LoadWindowSizeFile(std::string_view key) {
  if (!IsPlainFileName(key)) return {};
  const std::filesystem::path folder = WindowSizesFolder();
  if (folder.empty()) return {};
  auto text = core::ReadFileData(folder / std::string(key), 0, kMaxFileBytes);
  if (!text) return {};
  return ParseWindowSizeText(*text);
}
