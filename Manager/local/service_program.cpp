#include "Manager/local/service_program.h"

#include <fmt/format.h>

#include "platform/file_version.h"
#include "platform/service_manager.h"

namespace core {

std::string QueryServiceBinaryPath(std::string_view service_name) {
  auto config = platform::QueryServiceConfig(service_name);
  if (!config) return {};
  std::string program = config->program.string();
  // Quoted like a registered command line, so that ProgramPathFromCommandLine gives the whole
  // path back even when it holds a blank.
  if (program.find(' ') != std::string::npos) return '"' + program + '"';
  return program;
}

std::string ProgramPathFromCommandLine(std::string_view command_line) {
  if (command_line.empty()) return {};
  if (command_line.front() == '"') {
    const std::string_view rest = command_line.substr(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(command_line.substr(0, command_line.find(' ')));
}

std::string GetFileVersionText(const std::string& path) {
  if (path.empty()) return {};
  const auto version = platform::ReadFileVersion(path);
  if (!version) return {};
  return fmt::format("{}.{}.{}", (*version)[0], (*version)[1], (*version)[2]);
}

}  // namespace core
