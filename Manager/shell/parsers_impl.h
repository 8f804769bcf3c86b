#pragma once
// ParsersImpl: the console's parsers (IParsers) over the session. Remote first: one management
// API request per call; else the open storage index (also a storage folder opened for viewing,
// where writes fail with 30); else 22. The parser names ask the index first. The installed
// parsers come from the server remotely and from this installation's "Parsers" folder in every
// other mode, once per session: the cache lives until ResetInstalledParsers (session end).
// UI thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Manager/shell/interfaces.h"
#include "Manager/shell/session.h"

class ParsersImpl : public IParsers {
 public:
  template <class T>
  using Result = console::Result<T>;
  using Counter = console::Counter;
  using ItemId = console::ItemId;

  // The message templates of the two tests: every parsed field as a "{name}=value" line; the
  // parse test adds the message and the raw message.
  static constexpr char kParseTestFormat[] =
      "{*|{{{FIELD_NAME}}}={FIELD_VALUE}\r\n}{{MESSAGE}}={MESSAGE}\r\n{{RAW_MESSAGE}}={RAW_"
      "MESSAGE}";
  static constexpr char kExtractTestFormat[] = "{*|{{{FIELD_NAME}}}={FIELD_VALUE}\r\n}";

  explicit ParsersImpl(console::Session& session) : session_(session) {}

  // Forgets the installed parsers read in this session.
  void ResetInstalledParsers() { installed_parsers_.reset(); }

  bool CanEditParsers() override;
  Result<ItemId> AddParser(const strg::Parser& parser) override;
  Result<void> EditParser(const strg::Parser& parser) override;
  // A parser that stays in place (an originator uses it, or it is the default parser) is
  // device_or_resource_busy (16): the delete is checked by a look-up.
  Result<void> DeleteParser(ItemId id) override;
  Result<strg::Parser> LoadParser(ItemId id) override;
  Result<std::map<ItemId, std::string>> EnumParserNames() override;
  Result<Counter> EnumParsersInUse(Counter known, std::map<ItemId, std::int32_t>& use) override;
  Result<Counter> LoadParsers(Counter known, std::vector<strg::Parser>& out) override;
  // Sorted by UTF-16 code units ("A" < "a" < "b"; characters beyond U+FFFF before U+E000).
  Result<console::Names> EnumInstalledParserNames() override;
  Result<void> LoadInstalledParsers() override;
  // Names compare byte for byte; none matching is no_such_file_or_directory (2).
  Result<strg::Parser> LoadInstalledParser(const std::string& name) override;
  Result<void> SetDefaultParser(ItemId id) override;
  Result<ItemId> GetDefaultParser() override;
  Result<std::string> ParseMessage(const strg::Parser& parser, const std::string& sample) override;
  Result<std::string> ExtractFields(const std::string& extractor,
                                    const std::string& sample) override;

 private:
  console::Session& session_;
  std::optional<std::vector<strg::Parser>> installed_parsers_;
};
