#pragma once
// Which program file an installed service runs, and which version that file carries. None of
// these reports an error: each gives an empty text when the record, the file or the version is
// missing, and the caller decides what that means. Any thread may call.

#include <string>
#include <string_view>

namespace core {

// The command line the service manager would start for the service: its program path, in
// double quotes when the path holds a blank. Empty when the service is not installed or its
// record cannot be read.
std::string QueryServiceBinaryPath(std::string_view service_name);

// The program path at the start of a command line: the text between the first two double quotes
// when it starts with one (everything after an unclosed quote), else the text before the first
// blank. Tabs are no separators.
std::string ProgramPathFromCommandLine(std::string_view command_line);

// "major.minor.build" of the version the program file carries (the revision is not shown);
// empty when the file has none. The program is never run.
std::string GetFileVersionText(const std::string& path);

}  // namespace core
