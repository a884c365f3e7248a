/*
 * Writes a file by filling a temporary sibling and renaming it over the target. Both public
 * writers resolve links first, name the temporary file after the resolved target, and hand over to
 * the platform's write_impl, which must write, flush, close and rename in that order. The cleanup
 * recognises leftovers purely by name, so temp_name and temp_owner have to agree on the format.
 * The only state shared between calls is the counter that keeps names apart within the process.
 */
#include "platform/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/storage.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace atomic_file {

namespace {

std::runtime_error write_error(const fs::path& path, const std::string& why) {
  return std::runtime_error("파일을 저장하지 못했습니다: " + storage::to_utf8(path) + " (" + why + ")");
}

constexpr std::string_view kTempMark = ".tmp-";
constexpr auto kStaleAge = std::chrono::hours(24);

long own_pid() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// Unique within the process and, by the pid, across processes writing the same folder.
fs::path temp_name(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  // The suffix goes on the full path, so the file stays in the target's folder and the rename
  // never crosses file systems. For pid 1234 the first name for a.csv is a.csv.tmp-1234-0.
  tmp += storage::from_utf8(std::string(kTempMark) + std::to_string(own_pid()) + "-" + std::to_string(counter++));
  return tmp;
}

// The file a chain of symbolic links ends at (the path itself when it is no link). The end
// need not exist yet: writing a dangling link creates its target.
fs::path link_target(const fs::path& path) {
  fs::path p = path;
  // The hop limit ends a cycle of links, which would otherwise loop forever.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // A path that does not exist or cannot be examined is not reported as a link, so it is
    // returned as the end of the chain.
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) throw write_error(path, "링크를 따라갈 수 없습니다: " + ec.message());
    // A relative link is relative to the folder holding the link, not to the working directory.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  throw write_error(path, "링크가 끝없이 이어집니다");
}

// The pid of a temporary file name of ours ("<name>.tmp-<pid>-<n>"), or 0.
long temp_owner(const std::string& name) {
  // The last mark counts, since the base name may itself contain one; a mark at position 0 has no
  // base name and is not ours.
  const size_t mark = name.rfind(kTempMark);
  if (mark == std::string::npos || mark == 0) return 0;
  const std::string_view rest = std::string_view(name).substr(mark + kTempMark.size());
  const size_t dash = rest.find('-');
  // Both numbers must be present, and the pid may have at most 9 digits, so std::stol cannot
  // overflow even a 32-bit long.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size() || dash > 9) return 0;
  auto digits = [](std::string_view d) { return d.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return 0;
  return std::stol(std::string(rest.substr(0, dash)));
}

bool process_alive(long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Access denied means the process exists but may not be opened, so it counts as running.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
#else
  // Signal 0 delivers nothing and only checks that the process exists; EPERM means it does but
  // belongs to someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

#ifdef _WIN32

std::string error_text(DWORD code) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION)
    return "다른 프로그램이 파일을 쓰는 중이거나 쓸 수 없는 파일입니다, Windows 오류 " + std::to_string(code);
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return "디스크 공간이 부족합니다";
  if (code == ERROR_PATH_NOT_FOUND) return "폴더가 없습니다";
  return "Windows 오류 " + std::to_string(code);
}

std::string last_error_text() {
  return error_text(GetLastError());
}

// Moves tmp over path. A reader, a virus scanner or an editor that holds the old file open
// without sharing its deletion blocks the replacement; such holds are usually short, so the move
// is tried for about a second before it counts as failed.
bool replace_with(const fs::path& tmp, const fs::path& path, DWORD& code) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    code = GetLastError();
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    // Attempts 0 to 19 each end in a 50 ms sleep, 20 × 50 ms = 1 s, and attempt 20 is the last.
    // Errors other than the three above fail at once.
    if (!held || attempt >= 20) return false;
    // A folder of that name is never released: no point in waiting for it.
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
    Sleep(50);
  }
}

void write_impl(const fs::path& path, const fs::path& tmp, std::string_view bytes, bool /*owner_only*/) {
  // CREATE_NEW refuses a name that already exists, so a leftover file is never overwritten.
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw write_error(path, last_error_text());
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    // WriteFile takes a 32-bit length, so larger contents go out in pieces of at most 1 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 30));
    DWORD written = 0;
    ok = WriteFile(h, bytes.data() + done, chunk, &written, nullptr) != 0;
    done += written;
  }
  ok = ok && FlushFileBuffers(h) != 0;
  // The error text is taken before CloseHandle, which may change the last error.
  std::string why = ok ? std::string() : last_error_text();
  // The handle was opened without sharing, so it must be closed before the move can succeed.
  CloseHandle(h);
  DWORD code = 0;
  if (ok && !replace_with(tmp, path, code)) {
    ok = false;
    why = error_text(code);
  }
  if (!ok) {
    DeleteFileW(tmp.c_str());
    throw write_error(path, why);
  }
}

#else

void write_impl(const fs::path& path, const fs::path& tmp, std::string_view bytes, bool owner_only) {
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
  if (fd < 0) throw write_error(path, std::strerror(errno));
  int err = 0;
  // The umask trims the mode given to open, so the wanted bits are set again on the descriptor
  // before any content is written. A new ordinary file skips this and keeps 0666 less the umask,
  // such as 0644 for 022.
  if (owner_only) {
    if (::fchmod(fd, 0600) != 0) err = errno;
  } else if (existed && ::fchmod(fd, st.st_mode & 07777) != 0) {
    err = errno;
  }
  size_t done = 0;
  while (err == 0 && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
    } else {
      // A write may accept fewer bytes than asked; the loop continues from there.
      done += static_cast<size_t>(n);
    }
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Close runs even after an earlier error, and its own error is kept only when there was none
  // before.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    throw write_error(path, std::strerror(err));
  }
  // Make the rename itself durable; a failure here loses nothing that the rename had not done.
  fs::path dir = path.parent_path();
  // A bare file name has an empty parent path, which stands for the current folder.
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

#endif

}  // namespace

void write(const fs::path& path, std::string_view bytes) {
  const fs::path target = link_target(path);
  write_impl(target, temp_name(target), bytes, false);
}

void write_private(const fs::path& path, std::string_view bytes) {
  const fs::path target = link_target(path);
  write_impl(target, temp_name(target), bytes, true);
}

std::size_t remove_stale_temps(const fs::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  // A folder that cannot be opened yields the end iterator, so the result is 0.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec)) continue;
    const long pid = temp_owner(storage::to_utf8(it->path().filename()));
    if (pid <= 0) continue;
    const auto written = it->last_write_time(fec);
    // An unreadable time counts as not old, which leaves the decision to the pid alone.
    const bool old = !fec && now - written > kStaleAge;
    // Age overrides the pid check, even for this process: a 25-hour-old file goes, a one-hour-old
    // one stays while its pid is running.
    if (!old && (pid == own_pid() || process_alive(pid))) continue;
    if (fs::remove(it->path(), fec)) ++removed;
  }
  return removed;
}

std::optional<std::string> read(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets the fail bit on ss, not on in, so it comes back as an empty string and not
  // as nullopt.
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

}  // namespace atomic_file
