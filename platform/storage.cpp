/*
 * Works out where the program's files live and brings older files from the program folder into the
 * per-user folders. The accessors build their paths from two bases, the program folder and the
 * per-user root, which sit with the password folder in one mutex-guarded state. Until init() has
 * stored the root, each call derives it from the environment. init() fixes the root first, because
 * both copy steps build their destinations from it.
 */
#include "platform/storage.h"

#include "platform/env.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace storage {

namespace {

// UTF-8 names, which are passed through from_utf8() before joining: on Windows a path made from
// plain char text would be read in the ANSI code page.
const char* const kSharedFolder = "라온마루";
const char* const kStockFolder = "주식프로그램";
const char* const kAuthFolder = "주식";
const char* const kHoldingsFile = "보유종목.csv";
const char* const kWatchlistFile = "관심종목.csv";
const char* const kSharedConfigFile = "토스api_설정.json";
const char* const kAuthFile = "app_auth.dat";

struct State {
  std::mutex mutex;
  std::optional<fs::path> base_override;
  std::optional<fs::path> root;      // fixed by init()
  std::optional<fs::path> auth_dir;  // fixed by _move_auth_file_to_shared()
};

// Never destroyed: workers may still ask for a path while the program exits.
State& state() {
  static State* s = new State;
  return *s;
}

// Looked up once and kept for the run; if the system cannot name the executable, the current
// folder at that moment is used.
fs::path executable_dir() {
  static const fs::path dir = [] {
#ifdef _WIN32
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
      if (n == 0) return fs::current_path();
      // A result equal to the buffer size means the path was cut off, so the buffer doubles, from
      // 260 to 520 and so on, until the path fits.
      if (n < buf.size()) {
        buf.resize(n);
        break;
      }
      buf.resize(buf.size() * 2);
    }
    return fs::path(buf).parent_path();
#else
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path();
    return exe.parent_path();
#endif
  }();
  return dir;
}

// Environment values are UTF-8 (read wide on Windows): a Korean user folder stays intact.
std::optional<fs::path> env_path(const char* name) {
  const auto v = env::get(name);
  if (!v || v->empty()) return std::nullopt;
  return from_utf8(*v);
}

// The _locked helpers expect the caller to hold the state mutex. They must not call base_dir() or
// user_root(), which would lock it again.
fs::path base_locked(const State& s) {
  return s.base_override ? *s.base_override : executable_dir();
}

// The first variable that is set and not empty wins. With only HOME=/home/u the root is
// /home/u/.local/share.
fs::path compute_root(const State& s) {
  if (auto v = env_path("LOCALAPPDATA")) return *v;
#ifndef _WIN32
  if (auto v = env_path("XDG_DATA_HOME")) return *v;
  if (auto v = env_path("HOME")) return *v / ".local" / "share";
#endif
  return base_locked(s);
}

fs::path root_locked(const State& s) {
  return s.root ? *s.root : compute_root(s);
}

fs::path preferred_auth_dir(const fs::path& root) {
  return root / from_utf8(kSharedFolder) / from_utf8(kAuthFolder);
}

long process_id() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// Copies src to a dst that does not exist yet, with src's modification time. The bytes go to a
// temporary file first: an interrupted start must not leave a half list at dst, which would
// block every later attempt.
bool copy_keeping_mtime(const fs::path& src, const fs::path& dst, std::error_code& ec) {
  const auto mtime = fs::last_write_time(src, ec);
  if (ec) return false;
  fs::path tmp = dst;
  tmp += from_utf8(".copy-" + std::to_string(process_id()));
  std::error_code ignore;
  fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::last_write_time(tmp, mtime, ec);
  // The time is already set when the file takes its final name. If dst has appeared meanwhile, it
  // is kept and the call still counts as success.
  if (!ec && !fs::exists(dst, ec) && !ec) fs::rename(tmp, dst, ec);
  // After a rename there is nothing left to remove. The separate error code keeps this clean-up
  // from hiding the result of the copy.
  fs::remove(tmp, ignore);
  return !ec;
}

}  // namespace

std::string to_utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

fs::path base_dir() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return base_locked(s);
}

fs::path user_root() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return root_locked(s);
}

fs::path shared_config_dir() {
  return user_root() / from_utf8(kSharedFolder);
}
fs::path stock_shared_dir() {
  return shared_config_dir() / from_utf8(kStockFolder);
}
fs::path holdings_path() {
  return stock_shared_dir() / from_utf8(kHoldingsFile);
}
fs::path watchlist_path() {
  return stock_shared_dir() / from_utf8(kWatchlistFile);
}
fs::path shared_config_path() {
  return shared_config_dir() / from_utf8(kSharedConfigFile);
}

// Before _move_auth_file_to_shared() has run this is the preferred folder; afterwards it may be
// the program folder.
fs::path auth_dir() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.auth_dir ? *s.auth_dir : preferred_auth_dir(root_locked(s));
}

fs::path auth_path() {
  return auth_dir() / from_utf8(kAuthFile);
}

fs::path program_file(std::string_view name) {
  return base_dir() / from_utf8(name);
}

void _migrate_stock_csvs_to_shared_dir() {
  std::error_code ec;
  fs::create_directories(stock_shared_dir(), ec);
  if (ec) return;
  for (const auto& [name, dst] :
       {std::pair{kHoldingsFile, holdings_path()}, std::pair{kWatchlistFile, watchlist_path()}}) {
    ec.clear();
    // An existing list is never overwritten, and one whose presence cannot be determined is left
    // alone as well.
    if (fs::exists(dst, ec) || ec) continue;
    const fs::path src = program_file(name);
    if (!fs::is_regular_file(src, ec)) continue;
    copy_keeping_mtime(src, dst, ec);
  }
}

// Despite the name, the old file is copied and stays where it was. Having no old file is no
// failure: the preferred folder is then used as it is.
void _move_auth_file_to_shared() {
  const fs::path preferred = preferred_auth_dir(user_root());
  const fs::path legacy = program_file(kAuthFile);
  const fs::path target = preferred / from_utf8(kAuthFile);
  std::error_code ec;
  bool ok = fs::create_directories(preferred, ec) || !ec;
  // create_directories reports success for an existing folder but not for an existing file of
  // that name; make sure it is a folder we can use.
  ok = ok && fs::is_directory(preferred, ec);
  if (ok && fs::is_regular_file(legacy, ec)) {
    // A password file already in the shared folder takes precedence over the old one.
    const bool present = fs::exists(target, ec);
    ok = !ec && (present || copy_keeping_mtime(legacy, target, ec));
  }
  // Locked only now, because user_root() and program_file() above take the same mutex themselves.
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.auth_dir = ok ? preferred : base_locked(s);
}

// The inner block releases the mutex before the two steps, which lock it again. Clearing auth_dir
// lets a repeated run decide afresh.
void init() {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.root = compute_root(s);
    s.auth_dir.reset();
  }
  _migrate_stock_csvs_to_shared_dir();
  _move_auth_file_to_shared();
}

// Changes the program folder only: a root or password folder already fixed stays until init() or
// detail::reset() runs.
void set_base_dir_for_tests(const fs::path& dir) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (dir.empty())
    s.base_override.reset();
  else
    s.base_override = dir;
}

namespace detail {
// Leaves the test folder override in place; that is cleared by passing an empty path to
// set_base_dir_for_tests().
void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.root.reset();
  s.auth_dir.reset();
}

fs::path base_dir_override() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.base_override.value_or(fs::path());
}
}  // namespace detail

}  // namespace storage
