#pragma once
// Unpacking a zip archive without ever writing outside the target folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace maintenance {

// Unpacks every entry of `zip` into `dest` (created when missing): folders, files with their
// Unix permission bits, and symbolic links. Refused, before anything of that entry is written:
// an absolute name (also a Windows drive or UNC name), a name with a ".." part, a name that
// passes through a link unpacked before, and a link whose target is absolute or has a ".."
// part (it could point outside). Other special files are refused too. Throws
// std::runtime_error with a Korean text naming the entry; what was unpacked until then stays.
void unpack_archive(const std::filesystem::path& zip, const std::filesystem::path& dest);

// The files of a small archive as (name, bytes), folders and links left out, in archive order.
// Throws std::runtime_error with a Korean text when the archive cannot be read.
std::vector<std::pair<std::string, std::string>> read_small_archive(const std::filesystem::path& zip);

// One entry of an archive to write.
struct ArchiveEntry {
  enum class Kind { File, Directory, Link };
  std::string name;  // as stored ("_internal/libQt6Core.so.6")
  Kind kind = Kind::File;
  std::string bytes;             // a file's contents (unless `source` is set), a link's target
  std::filesystem::path source;  // a file on disk to store instead of `bytes`
  unsigned mode = 0644;          // Unix permission bits
};
// Writes a zip with these entries (deflated when `compress`, else stored), replacing `zip`.
// Throws std::runtime_error (Korean). Used for demo releases and by tests.
void write_archive(const std::filesystem::path& zip, const std::vector<ArchiveEntry>& entries, bool compress = false);
// The entries of a folder tree below `root` (files with their permission bits, folders; links as
// links), named relative to `root` with '/' and prefixed by `prefix`.
std::vector<ArchiveEntry> folder_entries(const std::filesystem::path& root, const std::string& prefix);

namespace detail {
// Why an entry name may not be unpacked (Korean), or nothing for an acceptable name.
std::optional<std::string> unsafe_entry_name(std::string_view name);
// Why a link target may not be unpacked, or nothing.
std::optional<std::string> unsafe_link_target(std::string_view target);
}  // namespace detail

}  // namespace maintenance
