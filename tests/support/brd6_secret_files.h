#pragma once
// Password files of the previous version, made by the openssl tool as that version made them:
// AES-256-CTR under the SHA-256 of the machine identifier, the identifier's 16 bytes (its hex
// digits in text order) as the initial counter block, no header.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/run_tool.h"

namespace brd_test {

// The file `id` in `folder` holding `plaintext` enciphered for `machine_id`.
inline void WriteBrd6SecretFile(const std::filesystem::path& folder, const std::string& id,
                                std::string_view machine_id, std::string_view plaintext) {
  const ToolResult digest =
      RunTool({"openssl", "dgst", "-sha256", "-r"}, std::chrono::seconds(20), machine_id);
  ASSERT_EQ(digest.exit_code, 0);
  ASSERT_GE(digest.out.size(), 64u);
  std::string iv = id;
  std::erase_if(iv, [](char c) { return c == '-' || c == '{' || c == '}'; });
  const ToolResult sealed =
      RunTool({"openssl", "enc", "-aes-256-ctr", "-K", digest.out.substr(0, 64), "-iv", iv},
              std::chrono::seconds(20), plaintext);
  ASSERT_EQ(sealed.exit_code, 0);
  ASSERT_EQ(sealed.out.size(), plaintext.size());
  WriteText(folder / id, sealed.out);
}

}  // namespace brd_test
