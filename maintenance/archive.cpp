/*
 * Unpacks zip archives so that no entry lands outside the target folder, and also builds archives
 * and reads small ones into memory, all through libzip. While unpacking, each entry is judged by
 * its name, then by links already on disk along its path, then by its type; after that come its
 * folders and contents, with a link's target checked before the link is made. Entries run in
 * archive order and the first refusal throws. Archive handles and open entries sit in smart
 * pointers, so a throw at any step releases them.
 */
#include "maintenance/archive.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "platform/storage.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace maintenance {

namespace {

constexpr std::size_t kPiece = 262144;
constexpr std::size_t kMaxLinkTarget = 4096;

std::runtime_error refused(std::string_view name, const std::string& why) {
  return std::runtime_error("업데이트 파일을 풀 수 없습니다: " + why + " (" + std::string(name) + ")");
}

// Parts of a name split at '/' and '\\', empty parts and "." dropped.
std::vector<std::string> parts_of(std::string_view name) {
  // Both separators count on every system, so the ".." in "a\..\b" is seen on Linux too. "./a//b/"
  // gives "a" and "b"; "/" gives nothing.
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty() && cur != ".") out.push_back(cur);
    cur.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\')
      flush();
    else
      cur += c;
  }
  flush();
  return out;
}

// Compares whole parts, so "a..b" passes and "a/../b" does not.
bool has_dotdot(std::string_view name) {
  for (const auto& p : parts_of(name))
    if (p == "..") return true;
  return false;
}

bool is_absolute_name(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;  // also \\server\share
  // "C:..." is a drive path on Windows, relative or not.
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

struct ZipCloser {
  // zip_discard drops the archive without saving, which suits one opened for reading and abandons
  // one that is half built.
  void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

ZipPtr open_zip(const fs::path& zip) {
  int code = 0;
  // libzip takes UTF-8 names on every system.
  zip_t* z = zip_open(storage::to_utf8(zip).c_str(), ZIP_RDONLY, &code);
  if (!z) {
    // A failed open leaves no archive to ask for its error, so the text is made from the code
    // through a temporary zip_error_t. The text must be copied before zip_error_fini frees it.
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw std::runtime_error("압축 파일을 열 수 없습니다: " + storage::to_utf8(zip) + " (" + text + ")");
  }
  return ZipPtr(z);
}

enum class EntryType { File, Directory, Link, Other };

EntryType type_of(zip_t* z, zip_uint64_t index, std::string_view name) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
    // The upper 16 bits hold the Unix mode: 0120777 is a link, 0040755 a folder, 0100644 a plain
    // file. Devices, pipes and sockets end up as Other.
    const zip_uint32_t mode = attributes >> 16;
    switch (mode & 0170000u) {
      case 0120000u:
        return EntryType::Link;
      case 0040000u:
        return EntryType::Directory;
      // A plain file or a mode without type bits settles nothing yet: the trailing separator
      // tested below can still make the entry a folder, as it does for entries from other systems.
      case 0100000u:
      case 0:
        break;
      default:
        return EntryType::Other;
    }
  }
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return EntryType::Directory;
  return EntryType::File;
}

#ifndef _WIN32
// Zero means no usable permissions, and unpack_archive then leaves the new file's own.
// Set-user-id, set-group-id and sticky bits are masked off: 0104755 gives 0755.
unsigned unix_mode(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX) return 0;
  return (attributes >> 16) & 0777u;
}
#endif

std::string read_entry(zip_t* z, zip_uint64_t index, std::string_view name, std::size_t limit) {
  ZipFilePtr f(zip_fopen_index(z, index, 0));
  if (!f) throw refused(name, "압축 항목을 읽을 수 없음");
  std::string out;
  char buf[8192];
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) throw refused(name, "압축 항목을 읽을 수 없음");
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Counts the bytes really unpacked, not a size the archive declares. Exactly limit bytes are
    // accepted, and the string outgrows the limit by at most one 8192-byte buffer before the
    // throw.
    if (out.size() > limit) throw refused(name, "압축 항목이 너무 큼");
  }
  return out;
}

// Refuses a path whose folders (below dest) include a link: writing there would follow it.
void check_no_link_on_the_way(const fs::path& dest, const std::vector<std::string>& parts, std::string_view name) {
  // Tests each step including the last: for "a/b/c" these are a, a/b and a/b/c below dest. An
  // entry named like an existing link is therefore refused as well, while a part that does not
  // exist yet passes.
  fs::path p = dest;
  for (const auto& part : parts) {
    p /= storage::from_utf8(part);
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(p, ec))) throw refused(name, "앞서 푼 링크를 거쳐 가는 경로");
  }
}

void write_entry_file(zip_t* z, zip_uint64_t index, const fs::path& target, std::string_view name) {
  ZipFilePtr f(zip_fopen_index(z, index, 0));
  if (!f) throw refused(name, "압축 항목을 읽을 수 없음");
  std::error_code ec;
  // Removing first makes the open create a new file instead of truncating the old one in place. A
  // failed removal is ignored and the open decides.
  fs::remove(target, ec);  // an earlier entry of the same name
#ifdef _WIN32
  std::FILE* out = _wfopen(target.c_str(), L"wb");
#else
  std::FILE* out = std::fopen(target.c_str(), "wb");
#endif
  if (!out) throw refused(name, "파일을 만들 수 없음");
  std::unique_ptr<char[]> buf(new char[kPiece]);
  bool ok = true;
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf.get(), kPiece);
    if (n < 0) {
      // The FILE has no owning object, so it must be closed by hand before the throw. The partly
      // written file stays on disk.
      std::fclose(out);
      throw refused(name, "압축 항목이 손상됨");
    }
    if (n == 0) break;
    if (std::fwrite(buf.get(), 1, static_cast<std::size_t>(n), out) != static_cast<std::size_t>(n)) {
      ok = false;
      break;
    }
  }
  // fclose stands first so that it runs even after a failed write. Its result counts because
  // buffered bytes may reach the disk, and fail, only here.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) throw refused(name, "파일을 쓸 수 없음");
}

}  // namespace

namespace detail {

std::optional<std::string> unsafe_entry_name(std::string_view name) {
  // Catches "", "/" and "./", which would otherwise stand for the target folder itself.
  if (parts_of(name).empty()) return "이름 없는 항목";
  if (name.find('\0') != std::string_view::npos) return "이름에 허용되지 않는 문자";
  if (is_absolute_name(name)) return "절대 경로";
  if (has_dotdot(name)) return "상위 폴더(..)로 나가는 경로";
  return std::nullopt;
}

// Judges the text alone, without resolving it: "lib/x.so" passes, "/lib/x.so" and "../x.so" do
// not, even where the latter would end up inside the target folder.
std::optional<std::string> unsafe_link_target(std::string_view target) {
  if (target.empty() || parts_of(target).empty()) return "대상이 없는 링크";
  if (target.find('\0') != std::string_view::npos) return "대상에 허용되지 않는 문자";
  // Only targets below the link's own folder: every chain of such links stays inside.
  if (is_absolute_name(target) || has_dotdot(target)) return "압축을 푸는 폴더 밖을 가리킬 수 있는 링크";
  return std::nullopt;
}

}  // namespace detail

void unpack_archive(const fs::path& zip, const fs::path& dest) {
  ZipPtr z = open_zip(zip);
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) throw std::runtime_error("압축을 풀 폴더를 만들 수 없습니다: " + storage::to_utf8(dest));

  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z.get(), index, 0);
    const std::string name = raw ? raw : "";
    if (auto why = detail::unsafe_entry_name(name)) throw refused(name, *why);
    const auto parts = parts_of(name);
    // Must come before create_directories, which would follow a link and make folders at its far
    // end.
    check_no_link_on_the_way(dest, parts, name);
    fs::path target = dest;
    // Built from the split parts and not from the raw name, so the path is the one just checked
    // and a backslash separates folders on every system.
    for (const auto& part : parts) target /= storage::from_utf8(part);

    const EntryType type = type_of(z.get(), index, name);
    if (type == EntryType::Other) throw refused(name, "풀 수 없는 종류의 항목");
    if (type == EntryType::Directory) {
      fs::create_directories(target, ec);
      if (ec) throw refused(name, "폴더를 만들 수 없음");
      continue;
    }
    // An archive may list a file before its folder, or leave the folder out.
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw refused(name, "폴더를 만들 수 없음");
    if (type == EntryType::Link) {
      const std::string link_target = read_entry(z.get(), index, name, kMaxLinkTarget);
      if (auto why = detail::unsafe_link_target(link_target)) throw refused(name + " -> " + link_target, *why);
#ifdef _WIN32
      throw refused(name, "링크는 풀 수 없음");
#else
      // create_symlink does not replace anything, so an earlier file of this name has to go first.
      fs::remove(target, ec);
      fs::create_symlink(storage::from_utf8(link_target), target, ec);
      if (ec) throw refused(name, "링크를 만들 수 없음");
#endif
      continue;
    }
    write_entry_file(z.get(), index, target, name);
#ifndef _WIN32
    // Comes after the writing, because a read-only mode such as 0444 would keep the file from
    // being opened for it. A failure here is ignored and the file stays.
    if (const unsigned mode = unix_mode(z.get(), index); mode != 0)
      fs::permissions(target, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
#endif
  }
}

void write_archive(const fs::path& zip, const std::vector<ArchiveEntry>& entries, bool compress) {
  int code = 0;
  zip_t* z = zip_open(storage::to_utf8(zip).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!z) throw std::runtime_error("압축 파일을 만들 수 없습니다: " + storage::to_utf8(zip));
  ZipPtr owner(z);
  // The text is read from z, so the exception must be built while the archive is still open.
  auto fail = [&](const std::string& name) {
    return std::runtime_error("압축 파일에 넣지 못했습니다: " + name + " (" + zip_strerror(z) + ")");
  };
  for (const auto& e : entries) {
    zip_int64_t index = -1;
    unsigned type = 0100000u;
    if (e.kind == ArchiveEntry::Kind::Directory) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      type = 0040000u;
    } else {
      zip_source_t* src = nullptr;
      // Offset 0 and length -1 take the whole file. libzip reads it during zip_close, so it must
      // still exist then.
      if (e.kind == ArchiveEntry::Kind::File && !e.source.empty())
        src = zip_source_file(z, storage::to_utf8(e.source).c_str(), 0, -1);
      else
        src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);  // entries outlive zip_close
      if (!src) throw fail(e.name);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) {
        // zip_file_add takes over the source only when it succeeds; after a failure it must be
        // freed here.
        zip_source_free(src);
        throw fail(e.name);
      }
      if (e.kind == ArchiveEntry::Kind::Link) type = 0120000u;
      zip_set_file_compression(z, static_cast<zip_uint64_t>(index),
                               compress && e.kind == ArchiveEntry::Kind::File ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (index < 0) throw fail(e.name);
    // Mode 0644 on a file gives 0100644, or 0x81A4, stored as 0x81A40000; type_of and unix_mode
    // shift it back down.
    const zip_uint32_t attributes = (type | (e.mode & 07777u)) << 16;
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, attributes);
  }
  // The archive is written to disk here. Success frees z, so owner must let go of it or it would
  // be freed twice; after a failure z still supplies the error text and owner discards it.
  if (zip_close(z) != 0) throw fail(storage::to_utf8(zip));
  owner.release();
}

std::vector<ArchiveEntry> folder_entries(const fs::path& root, const std::string& prefix) {
  std::vector<ArchiveEntry> out;
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    paths.push_back(it->path());
  // A folder sorts ahead of its contents, and the order no longer depends on how the file system
  // lists them.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    ArchiveEntry e;
    e.name = prefix + fs::relative(p, root).generic_string();
    // Describes the link itself and not what it points to; otherwise a link to a folder would be
    // taken for a folder.
    const auto st = fs::symlink_status(p);
    e.mode = static_cast<unsigned>(st.permissions()) & 07777u;
    if (fs::is_symlink(st)) {
      e.kind = ArchiveEntry::Kind::Link;
      e.bytes = fs::read_symlink(p).generic_string();
    } else if (fs::is_directory(st)) {
      e.kind = ArchiveEntry::Kind::Directory;
    } else {
      e.source = p;
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> read_small_archive(const fs::path& zip) {
  ZipPtr z = open_zip(zip);
  std::vector<std::pair<std::string, std::string>> out;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(z.get(), index, 0);
    const std::string name = raw ? raw : "";
    // Names are returned as stored, without the checks of unpack_archive, so a caller that turns
    // them into paths must check them itself.
    if (type_of(z.get(), index, name) != EntryType::File) continue;
    // 64u << 20 is 67,108,864 bytes (64 MiB), a limit for each file and not for their sum.
    out.emplace_back(name, read_entry(z.get(), index, name, 64u << 20));
  }
  return out;
}

}  // namespace maintenance
