// The installed service's program and the version a program file carries: command lines as a
// table, the service manager's records, and version notes read from real built files.

#include "Manager/local/service_program.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/service_manager.h"
#include "tests/support/data_root.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// Tests three steps around an installed service: cutting the program path out of a command line,
// reading the command line back from the service manager's record, and reading the version text
// from a program file. The second test passes the recorded line through the parser of the first,
// so the two must agree on quoting. The version tests use the built server and small object files
// compiled on the spot, so the host needs cc and readelf.
TEST(ProgramPathFromCommandLine, Table) {
  struct Case {
    const char* name;
    std::string line, path;
  };
  // A leading quote makes the path run to the next quote, or to the end of the line when there is
  // none. Without it the path ends at the first space, so a blank inside an unquoted path cuts it
  // to "/opt/My".
  const Case cases[] = {
      {"empty", "", ""},
      {"quoted path with blanks and an argument", R"("/opt/My Server/bin/Brd7Server" run)",
       "/opt/My Server/bin/Brd7Server"},
      {"unquoted path cut at the blank", "/opt/My Server/bin/Brd7Server run", "/opt/My"},
      {"unclosed quote", R"("/opt/My Server/bin/Brd7Server run)", "/opt/My Server/bin/Brd7Server run"},
      {"no blank", "/usr/bin/Brd7Server", "/usr/bin/Brd7Server"},
      {"tab is no separator", "/usr/bin/a\tb c", "/usr/bin/a\tb"},
      {"empty quotes", R"("" x)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::ProgramPathFromCommandLine(c.line), c.path);
  }
}

class QueryServiceBinaryPathTest : public brd_test::DataRootTest {};

TEST_F(QueryServiceBinaryPathTest, RecordedProgramComesBackThroughTheCommandLine) {
  EXPECT_EQ(core::QueryServiceBinaryPath("Brd7Server"), "");  // not installed
  // The second path holds a blank, so it comes back whole only if the recorded line quotes it;
  // unquoted, the parser would return "/opt/My".
  for (const std::string program : {"/opt/brindle/bin/Brd7Server", "/opt/My Brindle/bin/Brd7Server"}) {
    SCOPED_TRACE(program);
    platform::ServiceConfig config;
    config.name = "Brd7Server";
    config.program = program;
    ASSERT_TRUE(platform::CreateService(config));
    const std::string line = core::QueryServiceBinaryPath("Brd7Server");
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(core::ProgramPathFromCommandLine(line), program);
    // Both passes use the same service name, so this record goes before the next one is made.
    ASSERT_TRUE(platform::DeleteService("Brd7Server"));
  }
}

TEST(GetFileVersionText, BuiltServerCarriesTheProjectVersion) {
  // The expected text is a literal and has to change together with the project's version.
  EXPECT_EQ(core::GetFileVersionText(BRD_SERVER_PROGRAM), "7.0.2");
  // readelf looks at the same file independently, so the note is proven to be a regular ELF note
  // and not just something our own reader accepts.
  const auto notes = brd_test::RunTool({"readelf", "-n", BRD_SERVER_PROGRAM});
  ASSERT_EQ(notes.exit_code, 0);
  EXPECT_NE(notes.out.find(".note.brindle.version"), std::string::npos) << notes.out;
  EXPECT_NE(notes.out.find("Brindle"), std::string::npos) << notes.out;
}

class FileVersionFiles : public brd_test::DataRootTest {
 protected:
  // Compiles `source` (C) into an object file with the system compiler.
  fs::path Compile(const std::string& stem, const std::string& source) {
    const fs::path src = brd_test::DataDir() / (stem + ".c");
    const fs::path obj = brd_test::DataDir() / (stem + ".o");
    fs::create_directories(src.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the compiler opens it.
    std::ofstream(src) << source;
    const auto r = brd_test::RunTool({"cc", "-c", "-o", obj.string(), src.string()}, std::chrono::seconds(60),
                                     std::nullopt, true);
    // An ASSERT cannot stand here, since it returns void and this function returns a path. After a
    // failed compile the test goes on with an object file that may not exist.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return obj;
  }
};

TEST_F(FileVersionFiles, Table) {
  // An ELF note by hand: name size 8 ("Brindle" and its NUL), description size 16 (four 32-bit
  // numbers), type 1, then the name and the numbers 7, 0, 25, 3. The quotes are escaped twice
  // because the text passes through a C string before it reaches the assembler.
  const std::string note =
      "__asm__(\".pushsection .note.brindle.version, \\\"a\\\", @note\\n.balign 4\\n"
      ".long 8\\n.long 16\\n.long 1\\n.asciz \\\"Brindle\\\"\\n.balign 4\\n"
      ".long 7, 0, 25, 3\\n.popsection\\n\");\n";
  // Same sizes, type and numbers, but another section name and an owner that differs in its last
  // letter only.
  const std::string other_owner =
      "__asm__(\".pushsection .note.other, \\\"a\\\", @note\\n.balign 4\\n"
      ".long 8\\n.long 16\\n.long 1\\n.asciz \\\"Brindlf\\\"\\n.balign 4\\n"
      ".long 7, 0, 25, 3\\n.popsection\\n\");\n";
  const fs::path stamped = Compile("stamped", note + "int f(void) { return 1; }\n");
  const fs::path plain = Compile("plain", "int f(void) { return 1; }\n");
  const fs::path foreign = Compile("foreign", other_owner);
  const fs::path text = brd_test::DataDir() / "text.txt";
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape. The file has the ELF magic but is only 19 bytes long, less than any ELF header.
  std::ofstream(text) << "\x7f" "ELF but not really";
  struct Case {
    const char* name;
    fs::path path;
    std::string version;
  };
  // The fourth number of the note is left out of the text. Every file without a usable note gives
  // an empty string, not an error.
  const Case cases[] = {
      {"version 7.0.25.3 shows three numbers", stamped, "7.0.25"},
      {"no version note", plain, ""},
      {"note of another owner", foreign, ""},
      {"truncated ELF header", text, ""},
      {"missing file", brd_test::DataDir() / "missing", ""},
      {"folder", brd_test::DataDir(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(core::GetFileVersionText(c.path.string()), c.version);
  }
}

}  // namespace
