#pragma once
// Fixtures of the report tests: the repository's installed items copied to the test's
// installation folder, and a small storage (storage7.index in zone UTC and hour files written by
// the collector's writer) read back through the storage reader.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/index.h"
#include "storage/message.h"

namespace brd_test {

// Copies the repository's "Installation" folder to $BRINDLE_INSTALL_DIR/Installation, where
// core::GetInstallDir() finds it.
void InstallShippedItems();

class ReportStorage {
 public:
  // Creates the storage folder with its index and opens the index.
  explicit ReportStorage(std::filesystem::path folder);
  ~ReportStorage();

  // A new enabled originator using the standard parser; returns its index.
  std::int64_t AddOriginator(const std::string& id, const std::string& name);
  // Writes the messages into their hour files and commits them.
  void Write(const std::vector<strg::Message>& messages);
  // Every stored message in [from, until) (microseconds), in time order.
  std::vector<strg::Message> Read(std::int64_t from, std::int64_t until);

  strg::Index& Index() { return index_; }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  strg::Index index_;
};

// A stored message.
strg::Message StoredMessage(std::int64_t time, std::int64_t originator, int severity,
                            std::string text);

}  // namespace brd_test
