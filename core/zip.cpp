#include "core/zip.h"

#include <zip.h>

#include <system_error>

#include <spdlog/spdlog.h>

#include "platform/file.h"

namespace core {

void ZipFile(const std::filesystem::path& path) {
  std::filesystem::path archive = path;
  archive.replace_extension(".zip");

  int open_error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (za == nullptr) {
    spdlog::error("[Main] Failed to open zip {}: {}", archive.string(), open_error);
    std::error_code ignored;
    std::filesystem::remove(archive, ignored);
    return;
  }

  bool ok = false;
  zip_source_t* source = zip_source_file(za, path.c_str(), 0, -1);
  zip_int64_t index = -1;
  if (source != nullptr) {
    index = zip_file_add(za, path.filename().c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) zip_source_free(source);
  }
  if (index >= 0 && zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                             6) == 0) {
    ok = true;
  } else {
    spdlog::error("[Main] Failed to add {} to zip: {}", path.string(),
                  zip_error_code_zip(zip_get_error(za)));
  }

  if (ok) {
    // libzip writes to a temporary file and renames it when closing: the archive appears whole.
    if (zip_close(za) != 0) {
      spdlog::error("[Main] Failed to close zip {}: {}", archive.string(),
                    zip_error_code_zip(zip_get_error(za)));
      zip_discard(za);
      ok = false;
    }
  } else {
    zip_discard(za);
  }

  std::error_code ignored;
  // The source goes only when the archive is safely on disk: a crash must not lose both.
  if (ok && platform::SyncFile(archive)) {
    std::filesystem::remove(path, ignored);
  } else {
    std::filesystem::remove(archive, ignored);
  }
}

}  // namespace core
