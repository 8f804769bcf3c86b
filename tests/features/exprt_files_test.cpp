// The file exporter on a real folder: paths built from message text stay inside the destination
// folder, rotation and header rules, line endings, the open-file limit and idle closing counted
// by the descriptors in /proc/self/fd, and failed opens and writes that a retry repairs.

#include "features/exprt_files.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "features/feature_files_exporter_cfg_json.h"
#include "storage/message.h"
#include "syslog/enclosure.h"
#include "tests/support/proc_limits.h"
#include "tests/support/data_root.h"
#include "tests/support/log_capture.h"
#include "tests/support/files.h"
#include "tests/support/memory_index.h"

namespace feature {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using brd_test::ReadText;

class ExprtFilesTest : public brd_test::DataRootTest {
 protected:
  fs::path Dir() const { return brd_test::ProgramDataDir() / "out"; }

  // Settings with `dir` filled in; `more` adds or replaces keys.
  json::value Exp(const std::string& more) const {
    json::object o = json::parse(more).as_object();
    if (!o.contains("dir")) o["dir"] = Dir().string();
    return o;
  }

  boost::system::error_code Init(const std::string& more) {
    exporter_ = std::make_unique<ExprtFiles>();
    return exporter_->Init(Exp(more), enclosure_);
  }

  void Load(const std::string& text, int severity = 6) {
    strg::Message m;
    m.time = ++time_;
    m.text = text;
    m.originator = 1;
    m.severity = severity;
    m.facility = 1;
    enclosure_.Load(m);
  }

  // Loads `text` and exports it; the test fails on an error.
  void Export(const std::string& text) {
    Load(text);
    auto r = exporter_->Process();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(*r);
  }

  // The file's content once the exporter has written what it buffers.
  std::string Written(const fs::path& path) {
    if (exporter_) {
      auto flushed = exporter_->Flush(3600);
      EXPECT_TRUE(flushed.has_value()) << flushed.error().message();
    }
    return ReadText(path);
  }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Dir()))
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), Dir()).string());
    return names;
  }

  brd_test::MemoryIndex index_;
  syslog::Enclosure enclosure_{&index_};
  std::unique_ptr<ExprtFiles> exporter_;
  std::int64_t time_ = 1709647629000000;
};

TEST(SanitizeFileName, Table) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "host-1", "host-1"},
      {"separators and wildcards", R"(a/b\c:d*e?f"g<h>i|j)", "a_b_c_d_e_f_g_h_i_j"},
      {"control bytes", std::string("a\x01\x1f\x7f\0b", 6), "a____b"},
      {"bytes above 0x7f stay", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"surrounding spaces and trailing dots", "  name . . ", "name ."},
      {"trailing dots", " name... ", "name"},
      {"dot dot removed", "a..b", "ab"},
      {"dot dot with separator", "..\\x", "_x"},
      {"dot dot repeated", "a....b", "ab"},
      {"three dots nest", "a.../b", "a._b"},
      {"only dots", "..", "_"},
      {"single dot", ".", "_"},
      {"dot space dot keeps one dot", ". .", "."},
      {"empty", "", "_"},
      {"spaces", "   ", "_"},
      {"con with extension", "con.log", "_con.log"},
      {"Com1", "Com1", "_Com1"},
      {"lpt9", "lpt9.txt", "_lpt9.txt"},
      {"COM0 is no device", "COM0", "COM0"},
      {"nul", "NUL", "_NUL"},
      {"console is no device", "console", "console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeFileName(c.in), c.out);
  }
}

TEST(NormalizeLineEndings, Table) {
  struct Case {
    const char* name;
    std::string text, endings, out;
  };
  const Case cases[] = {
      {"empty stays empty", "", "\r\n", ""},
      {"crlf from lf", "H1\nH2", "\r\n", "H1\r\nH2\r\n"},
      {"crlf from cr", "H1\rH2\r\n", "\r\n", "H1\r\nH2\r\n"},
      {"lf", "H1\r\nH2", "\n", "H1\nH2\n"},
      {"other ending only at the end", "H1\r\nH2", "|", "H1\nH2|"},
      {"ending present", "H|", "|", "H|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalizeLineEndings(c.text, c.endings), c.out);
  }
}

TEST(FilesExporterCfg, Reader) {
  struct Case {
    const char* name;
    const char* json;
    std::uint64_t max_file_size;
    std::uint16_t max_open_files;
    std::int64_t idle_timeout;
  };
  const Case cases[] = {
      {"defaults", "{}", 0, 100, 10},
      {"given", R"({"max_file_size":1000,"max_open_files":5,"idle_timeout":0})", 1000, 5, 0},
      {"low 16 bits", R"({"max_open_files":65536})", 0, 0, 10},
      {"fraction keeps default", R"({"max_file_size":1.5e6})", 0, 100, 10},
      {"text keeps default", R"({"idle_timeout":"5"})", 0, 100, 10},
      {"above 2^63-1 keeps default", R"({"max_file_size":18446744073709551615})", 0, 100, 10},
      {"not an object", "[1]", 0, 100, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cfg = json::value_to<FilesExporterCfg>(json::parse(c.json));
    EXPECT_EQ(cfg.max_file_size, c.max_file_size);
    EXPECT_EQ(cfg.max_open_files, c.max_open_files);
    EXPECT_EQ(cfg.idle_timeout, c.idle_timeout);
  }
  const auto cfg = json::value_to<FilesExporterCfg>(json::parse(
      R"({"dir":"/d","line_endings":7,"formatters":[{"filter":"x","format":"y"},3,{"format":1}]})"));
  EXPECT_EQ(cfg.dir, "/d");
  EXPECT_EQ(cfg.line_endings, "\r\n");
  ASSERT_EQ(cfg.formatters.size(), 3u);
  EXPECT_EQ(cfg.formatters[0], (FmtPart{"x", "y"}));
  EXPECT_EQ(cfg.formatters[1], FmtPart{});
  EXPECT_EQ(cfg.formatters[2], FmtPart{});
}

TEST_F(ExprtFilesTest, InitErrors) {
  struct Case {
    const char* name;
    std::string exp;
    const char* message;
  };
  const Case cases[] = {
      {"blank dir", R"({"dir":"","filename":"a","formatters":[{"format":"x"}]})",
       "Destination directory is blank."},
      {"blank filename", R"({"formatters":[{"format":"x"}]})", "Filename template is blank."},
      {"no formatters", R"({"filename":"a"})", "No message formatters."},
      {"bad filter", R"({"filename":"a","formatters":[{"filter":"(((","format":"x"}]})",
       "Invalid filter."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const boost::system::error_code ec = Init(c.exp);
    EXPECT_EQ(ec.message(), c.message);
    EXPECT_STREQ(ec.category().name(), "WF");
  }
  EXPECT_FALSE(Init(R"({"filename":"a","formatters":[{"format":"x"}]})"));
  EXPECT_TRUE(fs::is_directory(Dir()));
}

TEST_F(ExprtFilesTest, PathsFromMessageTextStayInsideTheFolder) {
  ASSERT_FALSE(Init(R"({"subdir":"a/{MESSAGE}\\b//{MESSAGE}","filename":"{MESSAGE}.log",)"
                    R"("formatters":[{"format":"{MESSAGE}"}]})"));
  const std::string hostile[] = {"..",        "../..",     "/etc/passwd", "..\\..\\x",
                                 ".",         "",          " . ",         "a/../../b",
                                 "con",       "x\ny",      "....//....",  std::string(1, '\0'),
                                 ". ."};
  const fs::path root = fs::weakly_canonical(Dir());
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    Load(text);
    const fs::path relative = exporter_->BuildPath();
    EXPECT_EQ(std::distance(relative.begin(), relative.end()), 5);
    for (const fs::path& part : relative) {
      EXPECT_NE(part, ".");
      EXPECT_NE(part, "..");
      EXPECT_FALSE(part.empty());
    }
    EXPECT_TRUE((root / relative).lexically_normal().string().starts_with(root.string() + "/"));
    auto r = exporter_->Process();
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  for (const auto& e : fs::recursive_directory_iterator(Dir())) {
    EXPECT_TRUE(fs::weakly_canonical(e.path()).string().starts_with(root.string() + "/"));
    EXPECT_FALSE(fs::is_symlink(e.path()));
  }
  EXPECT_TRUE(fs::exists(Dir() / "a" / "_" / "b" / "_" / "_.log"));
  EXPECT_TRUE(fs::exists(Dir() / "a" / "_con" / "b" / "_con" / "_con.log"));
  Load(". .");  // a folder name that sanitizes to "." is "_" instead
  EXPECT_EQ(exporter_->BuildPath(), fs::path("a") / "_" / "b" / "_" / ". log");
}

TEST_F(ExprtFilesTest, RotationNames) {
  struct Case {
    const char* name;
    std::uint64_t max_file_size;
    std::vector<std::string> existing;  // files made before the first message
    std::string written;                // the file the message goes to
  };
  const Case cases[] = {
      {"off, new", 0, {}, "app.log"},
      {"off, continues an earlier rotation", 0, {"app-003.log", "app-001.log"}, "app-003.log"},
      {"off, apple.log is another file", 0, {"apple.log"}, "app.log"},
      {"off, a pattern character is literal", 0, {"app-*.log"}, "app.log"},
      {"on, new", 1000, {}, "app-000.log"},
      {"on, continues the highest", 1000, {"app-002.log", "app-010.log"}, "app-010.log"},
      {"on, continues 999", 1000, {"app-999.log"}, "app-999.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    for (const std::string& f : c.existing) brd_test::WriteText(Dir() / f, "x\n");
    ASSERT_FALSE(Init(R"({"filename":"app.log","formatters":[{"format":"m"}],"max_file_size":)" +
                      std::to_string(c.max_file_size) + "}"));
    Export("one");
    const bool existed =
        std::find(c.existing.begin(), c.existing.end(), c.written) != c.existing.end();
    EXPECT_EQ(Written(Dir() / c.written), existed ? "x\nm\r\n" : "m\r\n");
  }
}

// A name longer than the file system takes fails every retry alike: the error says which name,
// and a name of exactly 255 bytes still works.
TEST_F(ExprtFilesTest, NamesLongerThan255BytesFailClearly) {
  struct Case {
    const char* name;
    std::string settings;
    std::string message;
    bool ok;
  };
  const std::string n251(251, 'n');
  const Case cases[] = {
      {"file name of 255 bytes", R"({"filename":"{MESSAGE}.log"})", n251, true},
      {"file name of 256 bytes", R"({"filename":"{MESSAGE}x.log"})", n251, false},
      {"folder name of 256 bytes", R"({"subdir":"{MESSAGE}xxxxx","filename":"a.log"})", n251,
       false},
      {"rotation number pushes it over", R"({"filename":"{MESSAGE}.log","max_file_size":10})",
       n251, false},
      // Byte 64 of the name is the second byte of an e with acute accent.
      {"multi-byte text cut whole", R"({"filename":"{MESSAGE}.log"})",
       std::string(63, 'x') + "\xC3\xA9" + std::string(200, 'z'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    json::object more = json::parse(c.settings).as_object();
    more["formatters"] = json::array{json::object{{"format", "m"}}};
    ASSERT_FALSE(Init(json::serialize(more)));
    Load(c.message);
    auto r = exporter_->Process();
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(exporter_->error_text.empty());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ExprtFilesErr::NameTooLong);
    EXPECT_TRUE(exporter_->error_text.starts_with("File or folder name is longer than 255 bytes ("))
        << exporter_->error_text;
    EXPECT_NE(exporter_->error_text.find(c.message.substr(0, 40)), std::string::npos);
    // Never half a UTF-8 sequence before the ellipsis.
    EXPECT_EQ(exporter_->error_text.find("\xC3..."), std::string::npos);
    EXPECT_EQ(exporter_->Process().error(), ExprtFilesErr::NameTooLong);
  }
}

TEST_F(ExprtFilesTest, RotatesBeforeTheWriteAndStartsEveryFileWithTheHeader) {
  ASSERT_FALSE(Init(R"({"filename":"app.log","header":"H1\nH2","max_file_size":20,)"
                    R"("formatters":[{"format":"{MESSAGE}"}]})"));
  Export("0123456789");  // header 8 + 12 = 20 bytes: full after this one
  Export("abc");
  Export("def");
  EXPECT_EQ(Written(Dir() / "app-000.log"), "H1\r\nH2\r\n0123456789\r\n");
  EXPECT_EQ(Written(Dir() / "app-001.log"), "H1\r\nH2\r\nabc\r\ndef\r\n");
  // A new exporter continues the last file without a second header; a full one is left at once.
  exporter_.reset();
  brd_test::WriteText(Dir() / "app-999.log", std::string(25, 'z'));
  ASSERT_FALSE(Init(R"({"filename":"app.log","header":"H","max_file_size":20,)"
                    R"("formatters":[{"format":"{MESSAGE}"}]})"));
  Export("next");
  EXPECT_EQ(Written(Dir() / "app-1000.log"), "H\r\nnext\r\n");
}

TEST_F(ExprtFilesTest, LineEndingsAndFilters) {
  struct Case {
    const char* name;
    std::string endings;  // JSON text of "line_endings"
    std::string file;
  };
  const Case cases[] = {
      {"crlf", R"("\r\n")", "H1\r\nH2\r\nwarn\r\nA\r\nB\r\nA\r\nB\r\n"},
      {"lf", R"("\n")", "H1\nH2\nwarn\nA\nB\nA\nB\n"},
      {"other", R"("|")", "H1\nH2|warn|A|B|A|B|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    ASSERT_FALSE(Init(R"({"filename":"f.txt","header":"H1\r\nH2","line_endings":)" + c.endings +
                      R"(,"formatters":[{"filter":"{SEVERITY_NUM} <= 4","format":"warn"},)"
                      R"({"format":"A\r\nB"}]})"));
    Load("x", 3);
    ASSERT_TRUE(exporter_->Process().has_value());
    Load("y", 6);
    ASSERT_TRUE(exporter_->Process().has_value());
    EXPECT_EQ(Written(Dir() / "f.txt"), c.file);
  }
}

TEST_F(ExprtFilesTest, AMessageNoPartAppliesToOpensTheFileWithItsHeaderOnly) {
  ASSERT_FALSE(Init(R"({"filename":"f.txt","header":"H",)"
                    R"("formatters":[{"filter":"{SEVERITY_NUM} <= 2","format":"x"}]})"));
  Export("quiet");
  EXPECT_EQ(Written(Dir() / "f.txt"), "H\r\n");
  EXPECT_EQ(exporter_->OpenCount(), 1u);
}

TEST_F(ExprtFilesTest, OpenFileLimitAndIdleClose) {
  struct Case {
    const char* name;
    int max_open_files;
    std::size_t open_after_three_paths;
  };
  const Case cases[] = {{"limit 1", 1, 1}, {"limit 2", 2, 2}, {"no limit", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exporter_.reset();
    fs::remove_all(Dir());
    ASSERT_FALSE(Init(R"({"filename":"{MESSAGE}.log","formatters":[{"format":"m"}],)"
                      R"("max_open_files":)" +
                      std::to_string(c.max_open_files) + "}"));
    for (const char* path : {"a", "b", "c"}) Export(path);
    EXPECT_EQ(exporter_->OpenCount(), c.open_after_three_paths);
    EXPECT_EQ(brd_test::OpenBelow(Dir()), c.open_after_three_paths);
    Export("a");  // back to the first path: appended, never truncated
    EXPECT_EQ(Written(Dir() / "a.log"), "m\r\nm\r\n");
    EXPECT_EQ(Files().size(), 3u);
    // A long time-out keeps them; 0 closes every file.
    ASSERT_TRUE(exporter_->Flush(3600).has_value());
    EXPECT_GE(brd_test::OpenBelow(Dir()), 1u);
    ASSERT_TRUE(exporter_->Flush(0).has_value());
    EXPECT_EQ(brd_test::OpenBelow(Dir()), 0u);
    EXPECT_EQ(exporter_->OpenCount(), 0u);
  }
}

TEST_F(ExprtFilesTest, AFileThatCannotTakeTheMessageIsRetriedAndWrittenOnce) {
  ASSERT_FALSE(Init(R"({"filename":"f.txt","header":"H","formatters":[{"format":"{MESSAGE}"}]})"));
  // A link to a device: the open is refused, nothing is written anywhere.
  fs::create_directories(Dir());
  fs::create_symlink("/dev/full", Dir() / "f.txt");
  Load("once");
  auto r = exporter_->Process();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(exporter_->OpenCount(), 0u);
  fs::remove(Dir() / "f.txt");
  ASSERT_TRUE(exporter_->Process().has_value());
  EXPECT_EQ(Written(Dir() / "f.txt"), "H\r\nonce\r\n");

  // A write that fails (file size limit reached): the text stays buffered, the exporter
  // keeps the file and the next flush writes it once.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = fs::file_size(Dir() / "f.txt");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  Load("second");
  r = exporter_->Process();
  const auto flushed = exporter_->Flush(3600);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().value(), EFBIG);
  EXPECT_EQ(exporter_->OpenCount(), 1u);
  EXPECT_EQ(ReadText(Dir() / "f.txt"), "H\r\nonce\r\n");
  EXPECT_EQ(Written(Dir() / "f.txt"), "H\r\nonce\r\nsecond\r\n");
}

// A write-out that fails part-way (the file size limit), then a stop before the destination
// recovers: the feature hands every message after its last commit over again at the next start,
// and each of them reaches its file once, in every file the batch wrote to: one closed by the
// open-file limit, one left by rotation, the one made by rotation, the one that failed.
TEST_F(ExprtFilesTest, AStopAfterAWriteThatFailedPartWayLeavesNothingToWriteTwice) {
  // The severity names the file: 1 "a", 2 "b", 3 "c".
  const std::string settings =
      R"({"filename":"{SEVERITY_NUM}.txt","header":"H","max_open_files":2,)"
      R"("max_file_size":200000,"formatters":[{"format":"{MESSAGE}"}]})";
  ASSERT_FALSE(Init(settings));
  auto send = [&](int severity, const std::string& text) {
    Load(text, severity);
    return exporter_->Process().has_value();
  };
  ASSERT_TRUE(send(1, "a committed"));
  ASSERT_TRUE(send(2, "b committed"));
  ASSERT_TRUE(exporter_->Flush(3600).has_value());  // the feature commits here
  const std::string a_committed = ReadText(Dir() / "1-000.txt");
  const std::string b_committed = ReadText(Dir() / "2-000.txt");
  ASSERT_EQ(a_committed, "H\r\na committed\r\n");

  struct Line {
    int severity;
    std::string text;
  };
  std::vector<Line> batch{{2, "b uncommitted"}};
  for (int i = 0; i < 2100; ++i) batch.push_back({1, "a" + std::string(97, 'x')});
  const std::size_t c_first = batch.size();
  for (int i = 0; i < 1000; ++i) batch.push_back({3, "c" + std::string(97, 'y')});

  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  bool failed = false;
  for (std::size_t i = 0; i < batch.size() && !failed; ++i) {
    if (i == c_first) {
      // From here on a write past 30000 bytes fails: "c" takes that much of a 64 KiB write.
      rlimit tight = old;
      tight.rlim_cur = 30000;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    }
    failed = !send(batch[i].severity, batch[i].text);
  }
  if (!failed) failed = !exporter_->Flush(3600).has_value();
  exporter_.reset();  // the clean stop before the destination recovers
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_TRUE(failed);
  EXPECT_EQ(ReadText(Dir() / "1-000.txt"), a_committed);
  EXPECT_EQ(ReadText(Dir() / "2-000.txt"), b_committed);
  EXPECT_EQ(Files(), (std::set<std::string>{"1-000.txt", "2-000.txt"}));

  // The next start: the same messages again, after the last commit.
  ASSERT_FALSE(Init(settings));
  for (const Line& line : batch) ASSERT_TRUE(send(line.severity, line.text));
  ASSERT_TRUE(exporter_->Flush(3600).has_value());
  exporter_.reset();  // a stop after a commit cuts nothing
  std::map<std::string, std::string> want = {{"1-000.txt", a_committed},
                                             {"2-000.txt", b_committed}};
  for (const Line& line : batch) {
    std::string name = std::to_string(line.severity) + "-000.txt";
    if (line.severity == 1 && want[name].size() >= 200000) name = "1-001.txt";
    if (want[name].empty()) want[name] = "H\r\n";
    want[name] += line.text + "\r\n";
  }
  ASSERT_EQ(want.size(), 4u);
  for (const auto& [name, content] : want)
    EXPECT_TRUE(ReadText(Dir() / name) == content)
        << name << ": " << ReadText(Dir() / name).size() << " bytes, want " << content.size();
  EXPECT_EQ(Files().size(), want.size());
}

// Accepted texts wait in the file's buffer: a full buffer is written before the next message
// joins it, and the flush writes the rest; nothing is written twice or lost.
TEST_F(ExprtFilesTest, AcceptedTextsReachTheFileByTheFlush) {
  ASSERT_FALSE(Init(R"({"filename":"f.txt","formatters":[{"format":"{MESSAGE}"}]})"));
  Export("first");
  EXPECT_EQ(ReadText(Dir() / "f.txt"), "");
  const std::string line(98, 'x');  // 100 bytes with the line ending
  std::string all = "first\r\n";
  for (int i = 0; i < 1000; ++i) {
    Export(line);
    all += line + "\r\n";
  }
  const std::uintmax_t before_flush = fs::file_size(Dir() / "f.txt");
  EXPECT_GE(before_flush + kWriteBufferBytes, all.size());
  EXPECT_LT(before_flush, all.size());
  EXPECT_EQ(Written(Dir() / "f.txt"), all);
}

TEST_F(ExprtFilesTest, EachMessageGoesToTheFileItsOwnTextNames) {
  // The names of one message are kept for the next; a message that names another file must
  // never land in the previous one, nor one that sanitizes to the same name in another.
  ASSERT_FALSE(Init(R"({"subdir":"{MESSAGE}","filename":"{MESSAGE}.log",)"
                    R"("formatters":[{"format":"{MESSAGE}"}],"line_endings":"\n"})"));
  for (const char* text : {"a", "a", "b", "a", "c/d", "c:d", "c/d", "b"}) Export(text);
  EXPECT_EQ(Written(Dir() / "a" / "a.log"), "a\na\na\n");
  EXPECT_EQ(Written(Dir() / "b" / "b.log"), "b\nb\n");
  EXPECT_EQ(Written(Dir() / "c_d" / "c_d.log"), "c/d\nc:d\nc/d\n");
  EXPECT_EQ(Files(), (std::set<std::string>{"a/a.log", "b/b.log", "c_d/c_d.log"}));
}

// The open file removed, renamed away or replaced by another file between two write passes:
// the second pass writes at the path again, the header first in a new file, then what the
// first pass wrote into the old file, then its own messages; the old file keeps what it had.
TEST_F(ExprtFilesTest, AFileRemovedRenamedOrReplacedWhileOpenIsFollowedAtItsPath) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> act;
    std::string found_before;  // what the path holds when the exporter next checks it
  };
  const std::vector<Case> cases = {
      {"rm", [](const fs::path& p) { fs::remove(p); }, ""},
      {"mv", [](const fs::path& p) { fs::rename(p, fs::path(p) += ".1"); }, ""},
      {"replaced",
       [](const fs::path& p) {
         brd_test::WriteText(fs::path(p) += ".new", "other\n");
         fs::rename(fs::path(p) += ".new", p);
       },
       "other\n"},
      // The folder went with the file: made again, as at the start.
      {"folder removed", [](const fs::path& p) { fs::remove_all(p.parent_path()); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Dir());
    exporter_.reset();
    brd_test::LogCapture log;
    ASSERT_FALSE(Init(R"({"filename":"f.log","header":"# h","line_endings":"\n",)"
                      R"("formatters":[{"format":"{MESSAGE}"}]})"));
    Export("one");
    EXPECT_EQ(Written(Dir() / "f.log"), "# h\none\n");
    Export("two");
    EXPECT_EQ(Written(Dir() / "f.log"), "# h\none\ntwo\n");
    c.act(Dir() / "f.log");
    Export("three");
    const std::string header = c.found_before.empty() ? "# h\n" : "";
    EXPECT_EQ(Written(Dir() / "f.log"), c.found_before + header + "two\nthree\n")
        << "what the last pass wrote into the old file, then the new message";
    if (std::string(c.name) == "mv") {
      EXPECT_EQ(ReadText(Dir() / "f.log.1"), "# h\none\ntwo\n");
    }
    EXPECT_NE(log.Text().find("f.log was removed, renamed or replaced while open; it is open "
                              "again at its path, and the 4 bytes (1 lines) written"),
              std::string::npos)
        << log.Text();
    Export("four");
    EXPECT_EQ(Written(Dir() / "f.log"), c.found_before + header + "two\nthree\nfour\n");
  }
}

// A rotation that copies the file and then cuts it in place: what was written between the copy
// and the cut is in neither file unless the exporter writes it again. It writes again what it
// wrote in the last moments (here all of it) and says how many lines may stand twice.
TEST_F(ExprtFilesTest, AFileCutInPlaceGetsWhatWasWrittenBeforeTheCutAgain) {
  brd_test::LogCapture log;
  ASSERT_FALSE(Init(R"({"filename":"f.log","header":"# h","line_endings":"\n",)"
                    R"("formatters":[{"format":"{MESSAGE}"}]})"));
  const fs::path file = Dir() / "f.log";
  Export("one");
  EXPECT_EQ(Written(file), "# h\none\n");
  fs::copy_file(file, Dir() / "f.log.1");
  Export("two");  // after the copy, before the cut
  EXPECT_EQ(Written(file), "# h\none\ntwo\n");
  fs::resize_file(file, 0);
  Export("three");
  EXPECT_EQ(Written(file), "one\ntwo\nthree\n");
  EXPECT_EQ(ReadText(Dir() / "f.log.1"), "# h\none\n");
  EXPECT_NE(log.Text().find("f.log was cut to 0 bytes while open; writing continues at its end, "
                            "and the 8 bytes (2 lines) written to it in the last 2 s are written "
                            "again"),
            std::string::npos)
      << log.Text();
  Export("four");
  EXPECT_EQ(Written(file), "one\ntwo\nthree\nfour\n") << "nothing comes a third time";
  // A stop now cuts nothing: everything is committed.
  exporter_.reset();
  EXPECT_EQ(ReadText(file), "one\ntwo\nthree\nfour\n");
}

}  // namespace
}  // namespace feature
