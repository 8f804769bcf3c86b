// The rules of the secrets, storage location and storage limits dialogs: the keep period's
// steps and typed text, the limits opened and written, the checks of a new secret, and the
// network-folder test on statfs types and on real mounts.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Manager/shell/admin_dialogs.h"
#include "tests/support/data_root.h"

namespace {

namespace fs = std::filesystem;
using console::KeepPeriod;
using console::LimitsApply;

// Tests the rules behind the administration dialogs as plain functions, with no window open. A
// keep period is a number with a unit; stored limits are opened into one, edited by steps or typed
// text, then compared with the opened values to decide whether to write, refuse or send nothing.
// Secrets are checked first and cut to their byte limits for sending. The storage folder tests
// swap in a fake file system type where they need a fixed answer and use real folders and mounts
// for the rest.
constexpr KeepPeriod Hours(std::int32_t n) { return {n, false}; }
// The flag is the unit, true for days. The number is not normalized, so 36 hours is a valid period
// of its own.
constexpr KeepPeriod Days(std::int32_t n) { return {n, true}; }

TEST(KeepPeriodRules, Steps) {
  struct Case {
    const char* name;
    KeepPeriod from;
    bool plus;
    KeepPeriod to;
  };
  // Plus turns 23 hours or more into 1 day, so from 36 hours it even shortens the period. Minus
  // from 1 day goes to 23 hours, not to 0 days, and zero keeps its unit.
  const Case cases[] = {
      {"23 hours + is 1 day", Hours(23), true, Days(1)},
      {"22 hours +", Hours(22), true, Hours(23)},
      {"0 hours +", Hours(0), true, Hours(1)},
      {"1 day + ", Days(1), true, Days(2)},
      {"99998 days +", Days(99998), true, Days(99999)},
      {"+ at 99999 stays", Days(99999), true, Days(99999)},
      {"36 hours + is 1 day", Hours(36), true, Days(1)},
      {"1 day - is 23 hours", Days(1), false, Hours(23)},
      {"2 days -", Days(2), false, Days(1)},
      {"1 hour - is 0", Hours(1), false, Hours(0)},
      {"0 hours - stays", Hours(0), false, Hours(0)},
      {"0 days - stays", Days(0), false, Days(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.plus ? console::KeepPeriodPlus(c.from) : console::KeepPeriodMinus(c.from), c.to);
  }
}

TEST(KeepPeriodRules, TextAndTypedText) {
  EXPECT_EQ(console::KeepPeriodText(Hours(0)), "0 hours");
  EXPECT_EQ(console::KeepPeriodText(Hours(1)), "1 hour");
  EXPECT_EQ(console::KeepPeriodText(Hours(23)), "23 hours");
  EXPECT_EQ(console::KeepPeriodText(Days(1)), "1 day");
  EXPECT_EQ(console::KeepPeriodText(Days(2)), "2 days");

  struct Case {
    const char* text;
    KeepPeriod from;
    KeepPeriod to;
  };
  // Only the leading number counts, after blanks and a sign; the unit comes from the period before
  // the edit. No number or a negative one gives 0, and one too large, even for 64 bits, gives
  // 99999. The exact texts "hour(s)" and "day(s)" switch the unit and keep the number; with a
  // capital H the text is just one without a number.
  const Case cases[] = {
      {"12", Days(5), Days(12)},
      {"12", Hours(5), Hours(12)},
      {"abc", Days(5), Days(0)},
      {"", Days(5), Days(0)},
      {"100000", Days(5), Days(99999)},
      {"99999999999999999999", Days(5), Days(99999)},
      {"  +7x", Days(5), Days(7)},
      {"-3", Days(5), Days(0)},
      {"12 days", Hours(5), Hours(12)},
      {"hour(s)", Days(5), Hours(5)},
      {"day(s)", Hours(5), Days(5)},
      {"Hour(s)", Days(5), Days(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(console::KeepPeriodEdited(c.from, c.text), c.to);
  }
}

TEST(StorageLimitsRules, OpenedValues) {
  struct Case {
    const char* name;
    std::int64_t hours, gb;
    KeepPeriod period;
    std::int64_t opened_gb;
  };
  // Hours that divide by 24 open as days (720 / 24 = 30), others stay hours. Zero and negative
  // values open as the largest ones, 36500 days (876000 hours) and 1000000, and larger values are
  // cut to these.
  const Case cases[] = {
      {"not set opens as the largest values", 0, 0, Days(36500), 1000000},
      {"36 hours stay hours", 36, 50, Hours(36), 50},
      {"23 hours", 23, 1, Hours(23), 1},
      {"whole days", 720, 100, Days(30), 100},
      {"largest", 876000, 1000000, Days(36500), 1000000},
      {"above the largest", 900000, 2000000, Days(36500), 1000000},
      {"negative", -5, -1, Days(36500), 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const console::OpenedLimits opened = console::OpenStorageLimits({c.hours, c.gb});
    EXPECT_EQ(opened.period, c.period);
    EXPECT_EQ(opened.keep_gb, c.opened_gb);
  }
}

TEST(StorageLimitsRules, Apply) {
  using Kind = LimitsApply::Kind;
  struct Case {
    const char* name;
    std::int64_t stored_hours, stored_gb;
    KeepPeriod period;
    std::int64_t gb;
    Kind kind;
    std::int64_t hours_sent;
  };
  // The steps and the typed text allow up to 99999 days, but applying refuses more than 36500. The
  // hours are filled in for a refusal too: 99999 * 24 = 2399976. Limits that were not set open as
  // the largest, so changing only the size writes 876000 hours, not 0.
  const Case cases[] = {
      {"36 h unchanged sends nothing", 36, 50, Hours(36), 50, Kind::kUnchanged, 36},
      {"36 h with a new size keeps 36", 36, 50, Hours(36), 60, Kind::kWrite, 36},
      {"not set, only the size changed", 0, 0, Days(36500), 500, Kind::kWrite, 876000},
      {"99999 days refused", 720, 100, Days(99999), 100, Kind::kRefused, 2399976},
      {"36500 days is the largest", 720, 100, Days(36500), 100, Kind::kWrite, 876000},
      {"0 hours refused", 720, 100, Hours(0), 100, Kind::kRefused, 0},
      {"size 0 refused", 720, 100, Days(30), 0, Kind::kRefused, 720},
      {"size above the largest refused", 720, 100, Days(30), 1000001, Kind::kRefused, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is made with the opened values and not the stored ones, so opening must come
    // first.
    const console::OpenedLimits opened = console::OpenStorageLimits({c.stored_hours, c.stored_gb});
    const LimitsApply apply = console::ComposeLimitsApply(opened, c.period, c.gb);
    EXPECT_EQ(apply.kind, c.kind);
    EXPECT_EQ(apply.keep_hours, c.hours_sent);
    EXPECT_EQ(apply.keep_gb, c.gb);
  }
}

TEST(SecretRules, Checks) {
  struct Case {
    const char* name;
    console::SecretInput input;
    const char* item;  // null: passes
    const char* message;
  };
  // One byte over the limit; the last row of the table has exactly 1024 bytes and passes.
  const std::string long_value(1025, 'v');
  // The checks run in the order name, value, confirmation, and the first failure is the one
  // reported: "ab%" with an empty value gives the name's message. A percent sign is refused in
  // names, which SecretReference puts between percent signs.
  const Case cases[] = {
      {"empty name", {"", "d", "v", "v"}, "name", "Please enter a secret name."},
      {"percent sign", {"a%b", "d", "v", "v"}, "name",
       "The name cannot contain a percent sign (%). Please enter a different name."},
      {"percent at the end", {"ab%", "", "", ""}, "name",
       "The name cannot contain a percent sign (%). Please enter a different name."},
      {"empty value", {"DB", "", "", ""}, "value", "Please enter a secret string."},
      {"value over 1024 bytes", {"DB", "", long_value, long_value}, "value",
       "The secret string is too long."},
      {"differs in case", {"DB", "", "Secret", "secret"}, "confirmation",
       "The secret string and confirmation do not match."},
      {"empty confirmation", {"DB", "", "v", ""}, "confirmation",
       "The secret string and confirmation do not match."},
      {"valid", {"DB", "", "v", "v"}, nullptr, nullptr},
      {"1024-byte value", {"DB", "", std::string(1024, 'v'), std::string(1024, 'v')}, nullptr,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = console::CheckSecret(c.input);
    if (c.item == nullptr) {
      EXPECT_FALSE(check);
      continue;
    }
    // Stops here when there is no result, since the lines below read through it.
    ASSERT_TRUE(check);
    EXPECT_EQ(check->item, c.item);
    EXPECT_EQ(check->message, c.message);
  }
}

TEST(SecretRules, CutsAtCharacterBoundaries) {
  // The limit counts bytes, not characters, and a text shorter than it comes back unchanged.
  EXPECT_EQ(console::CutUtf8("abc", 5), "abc");
  EXPECT_EQ(console::CutUtf8("abcdef", 3), "abc");
  // "é" is two bytes, "€" three, "😀" four: a cut inside one drops the whole character.
  EXPECT_EQ(console::CutUtf8("aé", 2), "a");
  EXPECT_EQ(console::CutUtf8("a€", 3), "a");
  // The text before b takes 1 + 4 = 5 bytes, so a limit of 4 falls inside the emoji and 5 just
  // fits it.
  EXPECT_EQ(console::CutUtf8("a😀b", 4), "a");
  EXPECT_EQ(console::CutUtf8("a😀b", 5), "a😀");

  // The description is 1023 + 2 = 1025 bytes, one over its limit of 1024. The cut falls inside the
  // last character, so 1023 bytes remain. The name is cut from 200 to 128.
  console::SecretInput input{std::string(200, 'n'), std::string(1023, 'd') + "é", "v", "v"};
  const console::SecretInput sent = console::SecretToSend(input);
  EXPECT_EQ(sent.name, std::string(128, 'n'));
  EXPECT_EQ(sent.description, std::string(1023, 'd'));
  EXPECT_EQ(sent.value, "v");
  EXPECT_EQ(console::SecretReference("DB"), "%DB%");
  // A count of 100 is still accepted; the limit is reported from 101 on.
  EXPECT_FALSE(console::SecretLimitReached(100));
  EXPECT_TRUE(console::SecretLimitReached(101));
}

TEST(StorageFolderRules, FileSystemTypes) {
  struct Case {
    const char* name;
    std::int64_t type;
    bool network;
  };
  // These are the magic numbers statfs reports. FUSE counts as network as a whole, whatever lies
  // behind it. The last row is the CIFS number held in a signed 32-bit word: it is negative and
  // widens to 64 bits with its upper half set, yet must still match.
  const Case cases[] = {
      {"tmpfs", 0x01021994, false}, {"ext4", 0xEF53, false},      {"xfs", 0x58465342, false},
      {"NFS", 0x6969, true},        {"CIFS", 0xFF534D42, true},   {"SMB2", 0xFE534D42, true},
      {"SMB", 0x517B, true},        {"9P", 0x01021997, true},     {"AFS", 0x5346414F, true},
      {"Ceph", 0x00C36400, true},   {"FUSE", 0x65735546, true},
      {"CIFS as a signed word", static_cast<std::int32_t>(0xFF534D42), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console::IsNetworkFsType(c.type), c.network);
    // Answers the row's type for whatever path it is asked about, so the result does not depend on
    // the host's disks.
    const console::StatfsType type_of = [&](const fs::path&) { return c.type; };
    EXPECT_EQ(console::IsNetworkFolder("/srv/syslog", type_of), c.network);
  }
}

class StorageLocationRulesTest : public brd_test::DataRootTest {};

TEST_F(StorageLocationRulesTest, NetworkTextsAndNearestFolder) {
  const fs::path root = brd_test::DataDir();
  fs::create_directories(root);
  // Always reports ext4, so a true result below can come only from the text of the path.
  const console::StatfsType local = [](const fs::path&) { return std::int64_t{0xEF53}; };
  for (const char* text : {"//server/share", "\\\\server\\share", "//x"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(console::IsNetworkFolder(text, local));
  }
  // A single leading slash is an ordinary local path; it takes two to name a server.
  EXPECT_FALSE(console::IsNetworkFolder("/", local));
  EXPECT_FALSE(console::IsNetworkFolder("x", nullptr));

  // The type is asked of the nearest folder that exists.
  std::vector<fs::path> asked;
  const console::StatfsType record = [&](const fs::path& p) {
    asked.push_back(p);
    return std::int64_t{0x6969};
  };
  // Neither "new" nor "deeper" exists, so the search climbs to the data root, which was created
  // above for this purpose.
  EXPECT_TRUE(console::IsNetworkFolder((root / "new/deeper/").string(), record));
  // Exactly one query is expected: missing folders are passed over without asking their type. The
  // check also guards the index below.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], root);

  // Real file systems: the data root's disk and tmpfs are local.
  EXPECT_FALSE(console::IsNetworkFolder((root / "s").string()));
  // Not every host has this mount. The folder named below it does not have to exist, as its
  // nearest existing parent is asked.
  if (fs::exists("/dev/shm")) {
    EXPECT_FALSE(console::IsNetworkFolder("/dev/shm/brd-none"));
  }
}

TEST_F(StorageLocationRulesTest, SameFolder) {
  const fs::path root = brd_test::DataDir();
  fs::create_directories(root / "data" / "s");
  // The link points to the parent folder, so "link/s" and "data/s" are one folder under two names.
  fs::create_symlink(root / "data", root / "link");
  EXPECT_TRUE(console::SameStorageFolder(root / "data/./s/", root / "data/s"));
  EXPECT_TRUE(console::SameStorageFolder(root / "link/s", root / "data/s"));
  // The folder "x" does not exist, so the ".." has to be resolved from the text and not by the
  // file system.
  EXPECT_TRUE(console::SameStorageFolder(root / "data/x/../s", root / "data/s"));
  // Folders that do not exist yet can be compared too, with the dot and the trailing slash
  // ignored.
  EXPECT_TRUE(console::SameStorageFolder(root / "missing/./a/", root / "missing/a"));
  EXPECT_FALSE(console::SameStorageFolder(root / "data/s2", root / "data/s"));
}

// Network mounts can be made only with privileges and tools a test host may lack: any such
// mount the host already has is tested, else the test is skipped.
TEST(StorageFolderMounts, NetworkMountsAreRefused) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest;
  std::vector<fs::path> network;
  // Each line holds the device, mount point and type, then options; getline takes what is left so
  // that the next pass starts on a new line.
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "smb3" ||
        type.starts_with("fuse.sshfs") || type == "9p")
      network.emplace_back(point);
  }
  if (network.empty()) GTEST_SKIP() << "no NFS, CIFS, 9P or sshfs mount on this host";
  for (const fs::path& point : network) {
    SCOPED_TRACE(point.string());
    // Nothing is created on the mount: for a missing folder the mount point itself is asked.
    EXPECT_TRUE(console::IsNetworkFolder((point / "brd-storage").string()));
  }
}

}  // namespace
