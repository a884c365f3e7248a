/*
 * Packs the settings files into a zip and puts them back. Writing reads each file, builds the
 * whole archive in memory and only then replaces the target, so a failure while building leaves an
 * existing backup untouched. Reading loads the archive under a size limit and returns the
 * recognised entries as bytes without changing any settings; restore_entry then writes one entry
 * per call. A BackupPathFn links entry names to places on disk in both directions. Failures in
 * libzip or in reading and writing files surface as std::runtime_error.
 */
#include "app/backup.h"

#include <zip.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "brokerage/toss_api.h"
#include "platform/atomic_file.h"
#include "platform/local_time.h"
#include "platform/storage.h"

namespace fs = std::filesystem;

namespace app {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("파일을 읽을 수 없습니다: " + storage::to_utf8(p));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("파일을 읽는 중 오류가 났습니다: " + storage::to_utf8(p));
  return bytes;
}

// The limit is shown in whole MiB: 4194304 bytes prints as 4.
std::string too_big(const std::string& what, std::size_t limit) {
  return what + "이(가) 너무 큽니다 (" + std::to_string(limit / (1024 * 1024)) +
         " MiB 초과). 이 프로그램이 만든 설정 백업 파일이 아닙니다.";
}

// The archive itself, read in chunks up to MAX_BACKUP_ARCHIVE_BYTES (a pipe or a huge file
// cannot make it read without end).
std::string read_archive(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("파일을 읽을 수 없습니다: " + storage::to_utf8(p));
  std::string bytes;
  std::string chunk(kChunk, '\0');
  // The last read usually comes up short and sets eof and fail, yet gcount still counts its bytes,
  // so they are appended before the loop ends. Checking the size after each chunk keeps the
  // overshoot to at most one chunk.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > MAX_BACKUP_ARCHIVE_BYTES)
      throw std::runtime_error(too_big("백업 파일", MAX_BACKUP_ARCHIVE_BYTES));
  }
  if (in.bad()) throw std::runtime_error("파일을 읽는 중 오류가 났습니다: " + storage::to_utf8(p));
  return bytes;
}

// libzip's own (English) reason in brackets after the Korean sentence; none when it has none.
std::string zip_error_text(zip_error_t* err) {
  if (!err || zip_error_code_zip(err) == ZIP_ER_OK) return "";
  const char* s = zip_error_strerror(err);
  return s ? std::string(" (") + s + ")" : "";
}

// Owns a zip_error_t for the scope.
struct ZipError {
  zip_error_t e;
  ZipError() { zip_error_init(&e); }
  ~ZipError() { zip_error_fini(&e); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
};

time_t mtime_of(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  // An unreadable time falls back to the current one, so it alone does not stop the backup.
  if (ec) return std::time(nullptr);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
}

// Builds the archive in memory so that the target is written in one atomic step.
std::string build_zip(const std::vector<std::string>& names, const BackupPathFn& path_of) {
  // libzip gets pointers into these strings, not copies, and reads them during zip_close, so they
  // must stay alive and unchanged until then.
  std::vector<std::string> contents;
  contents.reserve(names.size());
  for (const auto& n : names) contents.push_back(read_bytes(path_of(n)));

  ZipError err;
  zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &err.e);
  if (!mem) throw std::runtime_error("zip 버퍼를 만들지 못했습니다." + zip_error_text(&err.e));
  zip_t* za = zip_open_from_source(mem, ZIP_TRUNCATE, &err.e);
  if (!za) {
    zip_source_free(mem);
    throw std::runtime_error("zip 파일을 만들지 못했습니다." + zip_error_text(&err.e));
  }
  // zip_close drops the archive's reference to mem; this extra one keeps the finished bytes
  // readable and has to be released by a zip_source_free on every path below.
  zip_source_keep(mem);  // read the finished archive back after zip_close

  // Takes the error text before zip_discard, because the error lives inside the archive. It always
  // throws, so callers need no return after it.
  auto fail = [&](const std::string& what) {
    const std::string text = what + "." + zip_error_text(zip_get_error(za));
    zip_discard(za);
    zip_source_free(mem);
    throw std::runtime_error(text);
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    zip_source_t* src = zip_source_buffer(za, contents[i].data(), contents[i].size(), 0);
    if (!src) fail("zip 항목을 만들지 못했습니다");
    const zip_int64_t idx = zip_file_add(za, names[i].c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      // A successful add hands src to the archive; only a failed one leaves it to be freed here.
      zip_source_free(src);
      fail("zip 항목을 추가하지 못했습니다");
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
      fail("압축 방식을 정하지 못했습니다");
    zip_file_set_mtime(za, static_cast<zip_uint64_t>(idx), mtime_of(path_of(names[i])), 0);
  }
  // Compression and writing happen here, not at the adds. A failed close leaves za open, so fail
  // may still discard it.
  if (zip_close(za) != 0) fail("zip 파일을 쓰지 못했습니다");

  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(mem, &st) != 0 || zip_source_open(mem) != 0) {
    zip_source_free(mem);
    throw std::runtime_error("만든 zip 내용을 읽지 못했습니다.");
  }
  out.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t got = zip_source_read(mem, out.data(), out.size());
  zip_source_close(mem);
  zip_source_free(mem);
  if (got < 0 || static_cast<std::size_t>(got) != out.size())
    throw std::runtime_error("만든 zip 내용을 읽지 못했습니다.");
  return out;
}

bool is_backup_name(std::string_view n) {
  for (auto known : BACKUP_FILES)
    if (n == known) return true;
  return false;
}

}  // namespace

fs::path _backup_source_path(std::string_view name) {
  // These positions must follow the order of BACKUP_FILES: reordering that array alone would send
  // files to the wrong places.
  if (name == BACKUP_FILES[0]) return storage::holdings_path();
  if (name == BACKUP_FILES[1]) return storage::watchlist_path();
  if (name == BACKUP_FILES[2]) return storage::shared_config_path();
  throw std::out_of_range("백업 항목이 아닙니다: " + std::string(name));
}

std::string backup_file_name(const std::tm& d) {
  char buf[40];
  // tm counts years from 1900 and months from 0: 124, 2, 5 gives 20240305.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
  return "주식프로그램_설정백업_" + std::string(buf) + ".zip";
}

std::string suggested_backup_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  local = platform_time::local(now);
  return backup_file_name(local);
}

std::vector<std::string> existing_backup_entries(const BackupPathFn& path_of) {
  std::vector<std::string> names;
  for (auto n : BACKUP_FILES) {
    std::error_code ec;
    // With ec, a missing or inaccessible path gives false instead of throwing; folders are left
    // out as well.
    if (fs::is_regular_file(path_of(n), ec)) names.emplace_back(n);
  }
  return names;
}

void write_backup(const fs::path& zip_path, const std::vector<std::string>& names, const BackupPathFn& path_of) {
  const std::string bytes = build_zip(names, path_of);
  try {
    atomic_file::write(zip_path, bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error("zip 파일을 저장하지 못했습니다: " + std::string(e.what()));
  }
}

std::vector<RestoreEntry> read_backup(const fs::path& zip_path) {
  // The zip source points into bytes without copying; bytes is declared before archive and so is
  // destroyed after it.
  const std::string bytes = read_archive(zip_path);

  ZipError err;
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err.e);
  if (!src) throw std::runtime_error("zip 파일을 열지 못했습니다." + zip_error_text(&err.e));
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err.e);
  if (!za) {
    zip_source_free(src);
    throw std::runtime_error("zip 파일이 아니거나 손상되었습니다." + zip_error_text(&err.e));
  }
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(za, &zip_discard);  // frees src too

  std::vector<RestoreEntry> out;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(za, idx, ZIP_FL_ENC_GUESS);
    // Whole names are compared, so "folder/보유종목.csv" is skipped. Two entries of one name would
    // both be returned.
    if (!name || !is_backup_name(name)) continue;
    const std::string entry = name;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      throw std::runtime_error("zip 항목 정보를 읽지 못했습니다: " + entry + zip_error_text(zip_get_error(za)));
    // The declared size is checked before anything is read, the real one while reading: an
    // entry may declare less than it inflates to.
    if (st.size > MAX_BACKUP_ENTRY_BYTES)
      throw std::runtime_error(too_big("백업 항목 " + entry, MAX_BACKUP_ENTRY_BYTES));
    zip_file_t* f = zip_fopen_index(za, idx, 0);
    if (!f) throw std::runtime_error("zip 항목을 열지 못했습니다: " + entry + zip_error_text(zip_get_error(za)));
    // Declared inside the loop, so each entry is closed before the archive is discarded, even when
    // a throw unwinds.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(f, &zip_fclose);
    RestoreEntry e{entry, {}};
    std::string chunk(kChunk, '\0');
    for (;;) {
      const zip_int64_t n = zip_fread(f, chunk.data(), chunk.size());
      if (n < 0)
        throw std::runtime_error("zip 항목이 손상되어 읽지 못했습니다: " + entry +
                                 zip_error_text(zip_file_get_error(f)));
      if (n == 0) break;
      e.bytes.append(chunk.data(), static_cast<std::size_t>(n));
      if (e.bytes.size() > MAX_BACKUP_ENTRY_BYTES)
        throw std::runtime_error(too_big("백업 항목 " + entry, MAX_BACKUP_ENTRY_BYTES));
    }
    // Catches an entry whose real size differs from the declared one: 100 bytes declared but 80
    // inflated is refused, as is a surplus within the limit.
    if (e.bytes.size() != st.size) throw std::runtime_error("zip 항목이 손상되었습니다: " + entry);
    out.push_back(std::move(e));
  }
  return out;
}

void restore_entry(const RestoreEntry& entry, const BackupPathFn& path_of) {
  // Checked here as well, since a caller can build an entry without read_backup and a custom
  // path_of need not reject unknown names.
  if (!is_backup_name(entry.name)) throw std::runtime_error("복원할 수 없는 항목입니다: " + entry.name);
  const fs::path target = path_of(entry.name);
  try {
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    if (entry.name == BACKUP_FILES[2]) {
      // The brokerage settings are stored as the client stores them: owner-only, secret protected.
      atomic_file::write_private(target, toss::_protected_config_text(entry.bytes));
    } else {
      atomic_file::write(target, entry.bytes);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("'" + entry.name + "'을(를) 쓰지 못했습니다: " + e.what());
  }
}

}  // namespace app
