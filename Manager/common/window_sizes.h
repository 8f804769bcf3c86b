#pragma once
// Window sizes the console keeps per user and per window: one small file per key in the
// per-user "window-sizes" folder, which always stays on this machine. The text of a file is
// the client size as one unsigned decimal number (width in the upper 32 bits, height in the
// lower) and optionally a space and an extra text (a split ratio for split windows).
// Free functions without state; UI thread only (the files are not locked).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

struct WindowSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct StoredWindowSize {
  std::optional<WindowSize> size;  // empty: no size, or one outside 100..10000 either way
  std::string extra;               // empty when the file has none
};

// The text of a window-size file.
std::string WindowSizeText(WindowSize size, std::string_view extra);

// Reads a window-size text: the number ends at the first space when at least one character
// follows it (that rest is the extra text); leading digits only, none give 0. A width or height
// outside 100..10000 leaves `size` empty.
StoredWindowSize ParseWindowSizeText(std::string_view text);

// A split ratio as an extra text: six decimals with a point whatever the user's locale, so the
// file reads back anywhere.
std::string WindowSplitText(double ratio);
// The split ratio an extra text holds; none unless it is a number strictly between 0 and 1.
std::optional<double> ParseWindowSplit(std::string_view extra);

// "<per-user folder>/Brindle7/window-sizes", created with its parents when missing; empty
// when the per-user folder is unknown or cannot be created.
std::filesystem::path WindowSizesFolder();

// Writes the size under the key (create or replace). A key that is not a plain file name
// (empty, ".", "..", or holding "/") is error 22 and writes nothing.
boost::system::result<void> SaveWindowSizeFile(std::string_view key, WindowSize size,
                                               std::string_view extra);

// The size stored under the key (at most the first 1024 bytes of its file); a missing,
// unreadable or damaged file gives no size and no extra text.
StoredWindowSize LoadWindowSizeFile(std::string_view key);
