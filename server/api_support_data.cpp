// The support-data handler: the support archive (support_data.cpp) built in the data folder's
// "temp" folder, returned as Base64 and removed again.

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

#include "core/base64.h"
#include "core/core_common.h"
#include "core/files.h"
#include "server/api_admin.h"
#include "server/server.h"

namespace core {

namespace fs = std::filesystem;
using boost::system::result;
using Context = ui::Server::Context;

result<std::string> Server::APIGetSupportData(const Context& /*context*/) {
  std::lock_guard lock(admin_mutex_);
  const fs::path temp = EnsureDirectory(GetDataDir() / "temp", true);
  const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const fs::path zip = temp / (std::to_string(ticks) + ".zip");
  if (auto collected = CollectSupportData(zip); !collected) return collected.error();
  auto bytes = ReadFileData(zip);
  std::error_code ignored;
  fs::remove(zip, ignored);
  if (!bytes) return bytes.error();
  return EncodeBase64(*bytes);
}

}  // namespace core
