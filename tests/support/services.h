#pragma once
// Service records of the test's data folder: a program registered with our service manager
// under the name the console and the server look for.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/service_manager.h"

namespace brd_test {

// Registers `program` as the service `name` (display name `display`, description
// `description`); a failure of the test when the record cannot be written.
inline ::testing::AssertionResult RegisterService(const std::string& name,
                                                  const std::string& program,
                                                  const std::string& display = {},
                                                  const std::string& description = {}) {
  platform::ServiceConfig service;
  service.name = name;
  service.display_name = display;
  service.description = description;
  service.program = program;
  std::filesystem::create_directories(platform::ServicesDir());
  auto created = platform::CreateService(service);
  if (!created) return ::testing::AssertionFailure() << name << ": " << created.error().message();
  return ::testing::AssertionSuccess();
}

}  // namespace brd_test
