#include "syslog/preprocessor/preprocessor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>

#include <boost/locale/encoding.hpp>
#include <spdlog/spdlog.h>

namespace syslog {
namespace {

// Charsets whose conversion failure has been logged; each is reported once per process run.
std::mutex g_reported_mutex;
std::set<std::string> g_reported;

void ReportFailure(const std::string& charset, const char* what) {
  std::lock_guard lock(g_reported_mutex);
  if (!g_reported.insert(charset).second) return;
  if (what != nullptr && *what != '\0') {
    spdlog::error("[Preprocessor] Failed to convert buffer to UTF-8 (charset '{}'): {}", charset,
                  what);
  } else {
    spdlog::error("[Preprocessor] Failed to convert buffer to UTF-8 (charset '{}').", charset);
  }
}

// True when the text has neither NUL nor bytes of 0x80 and above: then it holds no byte-order
// mark, nothing to remove and nothing to convert. Eight bytes at a time, as nearly every
// message is plain ASCII.
bool PlainAscii(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // A zero byte borrows into its high bit; a high byte is caught by its own bit.
    if (((w & kHigh) | ((w - kOnes) & ~w & kHigh)) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

}  // namespace

bool RemoveUtf8Bom(std::string& text) {
  if (text.size() <= 3) return false;
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xEF &&
        static_cast<unsigned char>(text[i + 1]) == 0xBB &&
        static_cast<unsigned char>(text[i + 2]) == 0xBF) {
      text.erase(i, 3);
      return true;
    }
  }
  return false;
}

std::string ConvertToUtf8(std::string_view text, const std::string& charset) {
  try {
    return boost::locale::conv::to_utf<char>(text.data(), text.data() + text.size(), charset,
                                             boost::locale::conv::skip);
  } catch (const std::exception& e) {
    ReportFailure(charset, e.what());
  } catch (...) {
    ReportFailure(charset, nullptr);
  }
  return std::string(text);
}

void Preprocess(std::string& text, const PreprocessorConfig& config) {
  if (config.remove_trailing_symbols) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 32) text.pop_back();
  }
  if (PlainAscii(text)) return;
  bool declared_utf8 = config.utf8;
  if (config.remove_bom && RemoveUtf8Bom(text)) declared_utf8 = true;
  std::erase(text, '\0');
  const bool non_ascii = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  });
  if (non_ascii && !declared_utf8) text = ConvertToUtf8(text, config.locale);
}

}  // namespace syslog
