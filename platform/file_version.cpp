/*
 * Finds a version stamp by walking an ELF file's section headers and the notes inside each note
 * section. ReadFileVersion checks the file kind and identification bytes, then picks the 32-bit or
 * 64-bit instance of ReadNotes, which hands each note section's bytes to FindVersionNote. Offsets
 * and sizes taken from the file are compared with the real file or buffer size before they are
 * used.
 */
#include "platform/file_version.h"

#include <elf.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Limits that keep a damaged or hostile file from making us read or allocate much.
constexpr std::uint64_t kMaxSections = 65535;
constexpr std::uint64_t kMaxNoteSectionBytes = 65536;

bool ReadAt(std::ifstream& in, std::uint64_t offset, void* out, std::size_t size) {
  // A short read leaves the stream in a failed state, and seekg would then fail too. Clearing
  // first lets ReadNotes go on to the next section after one it could not read.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return false;
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

// Rounds up to a multiple of 4, the padding between note fields: 5 becomes 8, and 8 stays 8.
std::uint64_t Align4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Walks the notes of one SHT_NOTE section's bytes.
std::optional<FileVersion> FindVersionNote(const std::vector<char>& data) {
  std::uint64_t pos = 0;
  while (pos + 12 <= data.size()) {
    std::uint32_t header[3];
    std::memcpy(header, data.data() + pos, sizeof header);
    // Widened to 64 bits so that the sums below cannot wrap, even with 32-bit sizes near the
    // maximum.
    const std::uint64_t name_size = header[0];
    const std::uint64_t desc_size = header[1];
    const std::uint64_t name_at = pos + 12;
    const std::uint64_t desc_at = name_at + Align4(name_size);
    const std::uint64_t next = desc_at + Align4(desc_size);
    // The last note may lack its trailing padding, so next may pass the end by up to 3 bytes; the
    // following check keeps the descriptor itself inside the buffer.
    if (name_size > data.size() || desc_size > data.size() || next > data.size() + 3) break;
    if (desc_at + desc_size > data.size()) break;
    const std::string_view owner(data.data() + name_at, name_size);
    // The owner comparison includes the terminating NUL, so the stored name size must be 8, not 7.
    if (header[2] == kVersionNoteType && desc_size == sizeof(FileVersion) &&
        owner == std::string_view(kVersionNoteOwner, sizeof kVersionNoteOwner)) {
      FileVersion version;
      std::memcpy(version.data(), data.data() + desc_at, sizeof version);
      return version;
    }
    pos = next;
  }
  return std::nullopt;
}

template <class Ehdr, class Shdr>
std::optional<FileVersion> ReadNotes(std::ifstream& in, std::uint64_t file_size) {
  Ehdr eh;
  if (!ReadAt(in, 0, &eh, sizeof eh)) return std::nullopt;
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shnum > kMaxSections)
    return std::nullopt;
  // Subtracting from the file size, rather than adding to the offset, avoids overflow with a huge
  // e_shoff.
  if (eh.e_shoff > file_size || eh.e_shnum * sizeof(Shdr) > file_size - eh.e_shoff)
    return std::nullopt;
  for (std::uint64_t i = 0; i < eh.e_shnum; ++i) {
    Shdr sh;
    if (!ReadAt(in, eh.e_shoff + i * sizeof(Shdr), &sh, sizeof sh)) return std::nullopt;
    // Unsuitable or unreadable note sections are skipped, while an unreadable section header above
    // ends the whole search.
    if (sh.sh_type != SHT_NOTE || sh.sh_size == 0 || sh.sh_size > kMaxNoteSectionBytes) continue;
    if (sh.sh_offset > file_size || sh.sh_size > file_size - sh.sh_offset) continue;
    std::vector<char> data(sh.sh_size);
    if (!ReadAt(in, sh.sh_offset, data.data(), data.size())) continue;
    if (auto version = FindVersionNote(data)) return version;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileVersion> ReadFileVersion(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;  // never open a FIFO or device
  const std::uint64_t file_size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char ident[EI_NIDENT];
  if (!ReadAt(in, 0, ident, sizeof ident)) return std::nullopt;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  // Headers are copied straight into structs without byte swapping, so the file must match the
  // machine's byte order.
  constexpr unsigned char kNativeData =
      std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != kNativeData) return std::nullopt;
  if (ident[EI_CLASS] == ELFCLASS64) return ReadNotes<Elf64_Ehdr, Elf64_Shdr>(in, file_size);
  if (ident[EI_CLASS] == ELFCLASS32) return ReadNotes<Elf32_Ehdr, Elf32_Shdr>(in, file_size);
  return std::nullopt;
}

}  // namespace platform
