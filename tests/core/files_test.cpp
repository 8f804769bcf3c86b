#include "core/files.h"

#include <sys/file.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/append_stream.h"
#include "platform/file.h"
#include "platform/win32_errors.h"
#include "tests/core/log_test_util.h"
#include "tests/support/data_root.h"
#include "tests/support/files.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using brd_test::Names;
using brd_test::ReadAll;
using core::WriteMode;

// Runs in a child process: the file size limit makes the write fail part-way.
[[noreturn]] void OverwriteOverTheSizeLimit(const fs::path& file) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1000, 1000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto r = core::WriteFileData(file, std::string(100000, 'y'), WriteMode::Overwrite);
  std::exit(!r && r.error().value() == EFBIG ? 0 : 1);
}

class FilesTest : public brd_test::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    dir_ = brd_test::ProgramDataDir() / "files";
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

// Holds an advisory lock the way another of our processes would.
class HeldLock {
 public:
  HeldLock(const fs::path& path, bool exclusive) : fd_(::open(path.c_str(), O_RDONLY)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, exclusive ? LOCK_EX : LOCK_SH), 0);
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

TEST_F(FilesTest, WriteModes) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    WriteMode mode;
    bool ok;
    boost::system::error_code error;
    const char* after;  // nullptr: no file
  };
  using boost::system::errc::make_error_code;
  namespace errc = boost::system::errc;
  const boost::system::error_code enoent(ENOENT, boost::system::system_category());
  const Case cases[] = {
      {"overwrite creates", nullptr, WriteMode::Overwrite, true, {}, "new"},
      {"overwrite replaces", "old content", WriteMode::Overwrite, true, {}, "new"},
      {"truncate replaces", "old content", WriteMode::Truncate, true, {}, "new"},
      {"truncate of a missing file", nullptr, WriteMode::Truncate, false, enoent, nullptr},
      {"create-new creates", nullptr, WriteMode::CreateNew, true, {}, "new"},
      {"create-new over a file", "old", WriteMode::CreateNew, false,
       make_error_code(errc::file_exists), "old"},
      {"append creates", nullptr, WriteMode::Append, true, {}, "new"},
      {"append adds", "old ", WriteMode::Append, true, {}, "old new"},
      {"unknown mode", nullptr, static_cast<WriteMode>(4), false,
       make_error_code(errc::invalid_argument), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "f.json";
    fs::remove(file);
    if (c.before) std::ofstream(file, std::ios::binary) << c.before;
    auto r = core::WriteFileData(file, "new", c.mode);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.error) << r.error().message();
    }
    if (c.after) {
      EXPECT_EQ(ReadAll(file), c.after);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(Names(dir_).size(), c.after ? 1u : 0u) << "no temporary file stays behind";
  }
}

TEST_F(FilesTest, OverwriteKeepsTheFilesMode) {
  const fs::path file = dir_ / "secret";
  std::ofstream(file) << "x";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(core::WriteFileData(file, "y", WriteMode::Overwrite));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A new file is shared as far as its folder is: the umask decides in an ordinary folder, while
// in a folder closed to group and others the file is the owner's alone. An existing file keeps
// its mode whichever way it is written.
TEST_F(FilesTest, NewFilesFollowTheirFoldersPrivacy) {
  const brd_test::ScopedUmask umask(007);
  struct Case {
    const char* name;
    fs::perms folder;
    const char* before_mode;  // nullptr: no file before
    WriteMode mode;
    const char* after_mode;
  };
  const auto shared = fs::perms::owner_all | fs::perms::group_all;
  const auto private_ = fs::perms::owner_all;
  const Case cases[] = {
      {"overwrite, shared folder", shared, nullptr, WriteMode::Overwrite, "660"},
      {"create-new, shared folder", shared, nullptr, WriteMode::CreateNew, "660"},
      {"append, shared folder", shared, nullptr, WriteMode::Append, "660"},
      {"overwrite, private folder", private_, nullptr, WriteMode::Overwrite, "600"},
      {"create-new, private folder", private_, nullptr, WriteMode::CreateNew, "600"},
      {"append, private folder", private_, nullptr, WriteMode::Append, "600"},
      {"overwrite of a 644 file, private folder", private_, "644", WriteMode::Overwrite, "644"},
      {"truncate of a 604 file, shared folder", shared, "604", WriteMode::Truncate, "604"},
      {"append to a 644 file, private folder", private_, "644", WriteMode::Append, "644"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "folder";
    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::permissions(folder, c.folder);
    const fs::path file = folder / "f";
    if (c.before_mode) {
      std::ofstream(file) << "old";
      fs::permissions(file, static_cast<fs::perms>(std::stoi(c.before_mode, nullptr, 8)));
    }
    ASSERT_TRUE(core::WriteFileData(file, "new", c.mode));
    EXPECT_EQ(brd_test::ModeText(file), c.after_mode);
    EXPECT_EQ(brd_test::ModeText(folder), c.folder == shared ? "770" : "700")
        << "the folder is never changed";
  }
}

// With private access a file the write creates or replaces is the owner's alone whatever the
// umask and the folder allow: it is created 0600, and a replaced file loses group and other bits.
TEST_F(FilesTest, PrivateAccessIsTheOwnersAlone) {
  const brd_test::ScopedUmask umask(0);
  struct Case {
    const char* name;
    const char* before_mode;  // nullptr: no file before
    WriteMode mode;
    const char* after_mode;
  };
  const Case cases[] = {
      {"overwrite, new file", nullptr, WriteMode::Overwrite, "600"},
      {"create-new", nullptr, WriteMode::CreateNew, "600"},
      {"append, new file", nullptr, WriteMode::Append, "600"},
      {"overwrite of a 664 file", "664", WriteMode::Overwrite, "600"},
      {"truncate of a 644 file", "644", WriteMode::Truncate, "600"},
      {"overwrite of a 400 file", "400", WriteMode::Overwrite, "400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "open";
    fs::remove_all(folder);
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all);
    const fs::path file = folder / "key.pem";
    if (c.before_mode) {
      std::ofstream(file) << "old";
      fs::permissions(file, static_cast<fs::perms>(std::stoi(c.before_mode, nullptr, 8)));
    }
    ASSERT_TRUE(core::WriteFileData(file, "new", c.mode, platform::FileAccess::Private));
    EXPECT_EQ(brd_test::ModeText(file), c.after_mode);
    EXPECT_EQ(brd_test::ReadText(file), c.mode == WriteMode::Append && c.before_mode ? "oldnew"
                                                                                      : "new");
    EXPECT_EQ(Names(folder).size(), 1u) << "no temporary file stays behind";
  }
}

// A write that fails half-way (here: the file size limit) leaves the old content whole.
TEST_F(FilesTest, FailedOverwriteKeepsTheOldContent) {
  const fs::path file = dir_ / "config.json";
  std::ofstream(file, std::ios::binary) << "{\"version\":\"7\"}";
  EXPECT_EXIT(OverwriteOverTheSizeLimit(file), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadAll(file), "{\"version\":\"7\"}");
  EXPECT_EQ(Names(dir_), std::set<std::string>{"config.json"});
}

// Readers racing a writer see one whole version or the other, never a mix or an empty file.
TEST_F(FilesTest, ReadersNeverSeeHalfAWrite) {
  const fs::path file = dir_ / "status.json";
  const std::string a(200000, 'a'), b(200000, 'b');
  ASSERT_TRUE(core::WriteFileData(file, a, WriteMode::Overwrite));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(core::WriteFileData(file, i % 2 ? a : b, WriteMode::Overwrite));
    done = true;
  });
  int reads = 0;
  while (!done) {
    auto text = core::ReadFileData(file);
    ASSERT_TRUE(text) << text.error().message();
    ASSERT_TRUE(*text == a || *text == b) << "size " << text->size();
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
}

// A burst of new files (CreateNew) under a watcher that reads every file as soon as its name
// appears, the way the services' folder watchers and other programs do: it sees each one whole,
// through our locked reader and through a plain read alike.
TEST_F(FilesTest, NewFilesAppearWhole) {
  constexpr int kFiles = 150;
  auto content = [](int i) { return std::string(100000 + i, static_cast<char>('a' + i % 26)); };
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::string partial;  // the first file seen incomplete: "NAME: SIZE bytes"
  std::thread watcher([&] {
    std::set<std::string> checked;
    auto check = [&](const fs::directory_entry& e) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(".") || !name.ends_with(".json") || checked.count(name)) return;
      const std::string want = content(std::stoi(name));
      std::ifstream in(e.path(), std::ios::binary);
      const std::string plain((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      auto locked = core::ReadFileData(e.path());
      if (plain != want || !locked || *locked != want) {
        if (partial.empty())
          partial = name + ": " + std::to_string(plain.size()) + " bytes of " +
                    std::to_string(want.size());
        return;
      }
      checked.insert(name);
      ++seen;
    };
    while (!done) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir_, ec)) check(e);
    }
  });
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(core::WriteFileData(dir_ / (std::to_string(i) + ".json"), content(i),
                                    WriteMode::CreateNew));
  done = true;
  watcher.join();
  EXPECT_EQ(partial, "") << "a file was seen before it was whole";
  EXPECT_GT(seen.load(), 0);
  // Nothing but the files: no temporary file is left behind.
  EXPECT_EQ(Names(dir_).size(), static_cast<std::size_t>(kFiles));
  // CreateNew still refuses an existing name and leaves its content.
  auto again = core::WriteFileData(dir_ / "0.json", "x", WriteMode::CreateNew);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), boost::system::errc::file_exists);
  EXPECT_EQ(ReadAll(dir_ / "0.json"), content(0));
  EXPECT_EQ(Names(dir_).size(), static_cast<std::size_t>(kFiles));
}

TEST_F(FilesTest, ReadFileDataRanges) {
  const fs::path file = dir_ / "data";
  std::ofstream(file, std::ios::binary) << "0123456789";
  struct Case { const char* name; std::uint64_t offset, max; const char* out; };
  const Case cases[] = {{"whole", 0, UINT64_MAX, "0123456789"},
                        {"middle", 3, 4, "3456"},
                        {"to the end", 7, 100, "789"},
                        {"offset at the end", 10, 5, ""},
                        {"offset past the end", 1000, 5, ""},
                        {"zero length", 2, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = core::ReadFileData(file, c.offset, c.max);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.out);
  }
  auto missing = core::ReadFileData(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), boost::system::error_code(ENOENT, boost::system::system_category()));
}

TEST_F(FilesTest, ReadJsonFile) {
  const fs::path file = dir_ / "c.json";
  // Exactly 65536 bytes of valid JSON: a string padded to size.
  std::string at_limit = "\"" + std::string(65534, 'x') + "\"";
  ASSERT_TRUE(core::WriteFileData(file, at_limit, WriteMode::Overwrite));
  auto ok = core::ReadJsonFile(file);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->as_string().size(), 65534u);

  ASSERT_TRUE(core::WriteFileData(file, at_limit + " ", WriteMode::Overwrite));
  auto big = core::ReadJsonFile(file);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), boost::system::errc::file_too_large);

  struct Case { const char* name; std::string text; };
  std::string deep(40, '[');
  deep += std::string(40, ']');
  const Case bad[] = {{"not json", "version: 7"}, {"trailing comma", "{\"a\":1,}"},
                      {"comment", "{} // x"}, {"invalid utf-8", "\"\xff\""},
                      {"nested too deep", deep}, {"empty", ""}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core::WriteFileData(file, c.text, WriteMode::Overwrite));
    auto r = core::ReadJsonFile(file);
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.error().category().name(), "boost.json");
  }
  EXPECT_EQ(core::ReadJsonFile(dir_ / "missing").error(),
            boost::system::error_code(ENOENT, boost::system::system_category()));
}

// The editors' imports read up to 1 MiB through the same reader; a file over the caller's limit
// is refused as too large before its text is parsed, so a huge bad file says "too large".
TEST_F(FilesTest, ReadJsonFileWithLimit) {
  const fs::path file = dir_ / "import.json";
  const std::string big = "[\"" + std::string(200000, 'x') + "\"]";
  ASSERT_TRUE(core::WriteFileData(file, big, WriteMode::Overwrite));
  EXPECT_EQ(core::ReadJsonFile(file).error(), boost::system::errc::file_too_large);
  struct Case { const char* name; std::uintmax_t limit; bool ok; };
  const Case cases[] = {{"1 MiB", 1u << 20, true},
                        {"exactly the size", big.size(), true},
                        {"one byte short", big.size() - 1, false},
                        {"no limit", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = core::ReadJsonFile(file, c.limit);
    ASSERT_EQ(bool(r), c.ok);
    if (c.ok)
      EXPECT_EQ(r->as_array().at(0).as_string().size(), 200000u);
    else
      EXPECT_EQ(r.error(), boost::system::errc::file_too_large);
  }
  ASSERT_TRUE(core::WriteFileData(file, "not json at all", WriteMode::Overwrite));
  EXPECT_EQ(core::ReadJsonFile(file, 8).error(), boost::system::errc::file_too_large);
  EXPECT_STREQ(core::ReadJsonFile(file, 1u << 20).error().category().name(), "boost.json");
}

// Another of our processes holding the file makes readers, appenders and deletes wait, and
// give error 32 when it does not let go in time.
TEST_F(FilesTest, WaitsForAnotherHolderOfTheFile) {
  const fs::path file = dir_ / "history.json";
  std::ofstream(file) << "x";
  {
    HeldLock lock(file, true);
    const auto start = std::chrono::steady_clock::now();
    auto read = core::ReadFileData(file);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), platform::Win32Err::SharingViolation);
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_EQ(core::WriteFileData(file, "y", WriteMode::Append).error(),
              platform::Win32Err::SharingViolation);
    EXPECT_EQ(core::DeleteFileWithRetry(file).error(), platform::Win32Err::SharingViolation);
  }
  {
    // Readers share: a reader holding the file does not stop another reader.
    HeldLock lock(file, false);
    EXPECT_EQ(core::ReadFileData(file).value(), "x");
  }
  // Released while waiting: the call goes through.
  auto lock = std::make_unique<HeldLock>(file, true);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    lock.reset();
  });
  EXPECT_TRUE(core::WriteFileData(file, "y", WriteMode::Append));
  release.join();
  EXPECT_EQ(ReadAll(file), "xy");
}

TEST_F(FilesTest, DeleteFileWithRetry) {
  const fs::path file = dir_ / "a";
  std::ofstream(file) << "x";
  EXPECT_TRUE(core::DeleteFileWithRetry(file));
  EXPECT_FALSE(fs::exists(file));
  auto again = core::DeleteFileWithRetry(file);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), boost::system::error_code(ENOENT, boost::system::system_category()));
}

TEST_F(FilesTest, TrimFolderKeepsTheGreatestNames) {
  struct Case { const char* name; std::size_t keep; std::set<std::string> kept; };
  const Case cases[] = {
      {"keep more than there are", 10,
       {"1700000000.json", "1700000000.zip", "1700000100.json", "B", "a", "sub"}},
      {"keep 2", 2, {"B", "a", "sub"}},
      {"keep 3: json sorts before zip", 3, {"1700000100.json", "B", "a", "sub"}},
      {"keep 0 leaves only the folder", 0, {"sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    for (const char* n : {"1700000000.json", "1700000000.zip", "1700000100.json", "B", "a"})
      std::ofstream(dir_ / n) << n;
    EXPECT_FALSE(core::TrimFolder(dir_, c.keep));
    EXPECT_EQ(Names(dir_), c.kept);
  }
  EXPECT_FALSE(core::TrimFolder(dir_ / "missing", 0));
}

}  // namespace

namespace {

// Only regular files are read and appended to: a FIFO (whose open would wait for a writer, or a
// reader, for ever), a folder or a device in a file's place is refused at once.
TEST_F(FilesTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder.json";
  fs::create_directory(folder);
  const fs::path device = dir_ / "device.json";
  fs::create_symlink("/dev/null", device);
  const fs::path linked = dir_ / "linked.json";
  ASSERT_TRUE(core::WriteFileData(dir_ / "real.json", "{}", WriteMode::Overwrite));
  fs::create_symlink(dir_ / "real.json", linked);

  struct Case { const char* name; std::function<boost::system::error_code(const fs::path&)> call; };
  const Case calls[] = {
      {"read", [](const fs::path& p) { return core::ReadFileData(p).error(); }},
      {"read json", [](const fs::path& p) { return core::ReadJsonFile(p).error(); }},
      {"append", [](const fs::path& p) {
         return core::WriteFileData(p, "x", WriteMode::Append).error();
       }}};
  for (const fs::path& path : {fifo, folder, device}) {
    for (const Case& c : calls) {
      SCOPED_TRACE(path.filename().string() + " " + c.name);
      std::promise<boost::system::error_code> done;
      auto result = done.get_future();
      std::thread caller([&] { done.set_value(c.call(path)); });
      if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the call waits";
        // Gives the waiting open its other end, so the thread can be joined.
        const int other = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        caller.join();
        ::close(other);
        continue;
      }
      caller.join();
      const boost::system::error_code ec = result.get();
      EXPECT_EQ(ec, platform::FileErr::NotRegularFile) << ec.message();
      EXPECT_EQ(ec.message(), "Not a regular file");
    }
  }
  // A link to a regular file is that file.
  auto read = core::ReadJsonFile(linked);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(read->is_object());
}

}  // namespace

namespace {

// A member of the folder's group plants links in a folder that group may write (2770), each to a
// file of a folder closed to the group: no reader or writer goes through one. Where only the
// owner may write the folder, a link stays what it was: the file it names.
TEST_F(FilesTest, LinksOthersMayHavePlantedAreNeitherReadNorWrittenThrough) {
  const fs::path closed = dir_ / "closed";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path target = closed / "key.pem";
  ASSERT_TRUE(core::WriteFileData(target, "{\"key\":\"secret\"}", WriteMode::Overwrite,
                                  platform::FileAccess::Private));
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid,
                  fs::perm_options::replace);
  struct stat st {};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  brd_test::OpenFoldersToOthers(shared / "x");
  auto plant = [&](const std::string& name) {
    const fs::path link = shared / name;
    brd_test::AsNobody member(st.st_gid);
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    EXPECT_FALSE(ec) << ec.message();
    return link;
  };
  using Outcome = boost::system::error_code;
  struct Case {
    const char* name;
    std::function<Outcome(const fs::path&)> call;
    Outcome expected;
    bool link_replaced;  // the link's name holds a regular file afterwards
  };
  const Outcome planted = platform::FileErr::PlantedLink;
  const Case cases[] = {
      {"read", [](const fs::path& p) { return core::ReadFileData(p).error(); }, planted, false},
      {"read JSON", [](const fs::path& p) { return core::ReadJsonFile(p).error(); }, planted,
       false},
      {"open for writing", [](const fs::path& p) {
         return platform::OpenFile(p, platform::OpenMode::Write).error();
       }, planted, false},
      {"append", [](const fs::path& p) {
         return core::WriteFileData(p, "x", WriteMode::Append).error();
       }, planted, false},
      {"overwrite", [](const fs::path& p) {
         auto r = core::WriteFileData(p, "{}", WriteMode::Overwrite);
         return r ? Outcome() : r.error();
       }, planted, false},
      {"truncate", [](const fs::path& p) {
         auto r = core::WriteFileData(p, "{}", WriteMode::Truncate);
         return r ? Outcome() : r.error();
       }, planted, false},
      {"create new", [](const fs::path& p) {
         return core::WriteFileData(p, "{}", WriteMode::CreateNew).error();
       }, make_error_code(boost::system::errc::file_exists), false},
      {"a log file appended to", [planted](const fs::path& p) {
         platform::AppendStream log;
         log.open(p);
         log << "line\n";
         log.flush();
         return log.good() ? Outcome() : planted;
       }, planted, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path link = plant(std::string(c.name) + ".log");
    EXPECT_EQ(c.call(link), c.expected);
    EXPECT_EQ(ReadAll(target), "{\"key\":\"secret\"}");
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(link)), c.link_replaced);
  }

  // Where only the owner may write, a link of the owner's is followed as before.
  const fs::path own = dir_ / "own";
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_symlink(target, own / "key.pem");
  auto read = core::ReadFileData(own / "key.pem");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "{\"key\":\"secret\"}");
  ASSERT_TRUE(core::WriteFileData(own / "key.pem", "{\"key\":\"new\"}", WriteMode::Overwrite));
  EXPECT_TRUE(fs::is_symlink(own / "key.pem"));
  EXPECT_EQ(ReadAll(target), "{\"key\":\"new\"}");
}

}  // namespace
