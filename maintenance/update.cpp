/*
 * Finds a newer release, downloads and checks it, and hands the replacement of the program to a
 * script that works after the program has ended. fetch_update_offer turns the version file into an
 * offer; _download_update fetches the archive, checks size, signature and version in that order,
 * and only then unpacks it. _finish_download checks the unpacked tree, refreshes the manual and
 * writes the script, which start_swap_script launches. The steps share no variables: they meet
 * through the files named in UpdatePaths, so they must run in this order on the same paths. The
 * offer and the manual fail silently, while failures of the download and the script are thrown.
 */
#include "maintenance/update.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "maintenance/archive.h"
#include "maintenance/installed_layout.h"
#include "maintenance/release_signature.h"
#include "platform/atomic_file.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "platform/storage.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
// posix_spawn needs the environment passed explicitly, and POSIX leaves this declaration to the
// program.
extern char** environ;
#endif

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace maintenance {

namespace {

constexpr const char* kArchiveName = "라온주식프로그램.zip";
constexpr const char* kManualName = "사용설명서.pdf";
// The ull suffix makes the shift 64 bits wide: 4 << 30 is 4,294,967,296, which does not fit in 32
// bits.
constexpr std::uint64_t kMaxArchiveBytes = 4ull << 30;
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr std::size_t kMaxManualBytes = 512u << 20;

// The names contain Korean letters, which a URL path has to carry in escaped form.
std::string download_path(const char* name) {
  return "/downloads/" + http::escape(name);
}

// A JSON value as the text it stands for: strings as they are, numbers as written, others "".
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

// A missing key, an object that is not one, and a value that is neither text nor number all give
// "", so callers need a single test for empty.
std::string member_text(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it == obj.end() ? "" : text_of(*it);
}

// isspace requires a value in the range of unsigned char; a negative char from a UTF-8 byte would
// be undefined behaviour, hence the casts.
std::string trim(std::string s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Takes a file or a whole folder. A path that does not exist is no error, so it can be called
// whether or not an earlier step got that far.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

#ifdef _WIN32
constexpr const char* kScriptName = "_update_apply.bat";
#else
constexpr const char* kScriptName = "_update_apply.sh";
#endif

}  // namespace

namespace detail {

// The swap script: the same seven steps on both systems.
//   1 rename the executable to its backup (retry, 30 attempts, then give up: step 7)
//   2 move the new executable in; remove an internal-folder backup left from before
//   3 rename the internal folder to its backup (retry; one counter for 3 and 4; at 30: step 6)
//   4 move the new internal folder in; without the runtime marker inside, undo and retry
//   5 success: delete the backups, start the new version
//   6 roll back: the old executable and internal folder back, start the old version
//   7 remove the unpack folder and the script itself
std::string posix_swap_script(double pause_seconds) {
  // sh takes the pause as text with three decimals: 0.05 becomes "0.050".
  char pause[32];
  std::snprintf(pause, sizeof pause, "%.3f", pause_seconds);
  // The old executable and internal folder stay on disk as backups until the new folder shows the
  // runtime marker, which is what lets rollback restore both. A stale internal backup must go
  // before the second loop: mv would otherwise place the folder inside it, and the test for the
  // backup would succeed at once.
  std::string s = R"SH(#!/bin/sh
# Replaces the program by the new version once the program has ended, then starts it again
# (the old version when the swap fails). Written and started by the program's update.
#   sh _update_apply.sh EXE NEW_EXE INTERNAL NEW_INTERNAL UNPACKED [PID]
exec </dev/null >/dev/null 2>&1
exe=$1
new_exe=$2
internal=$3
new_internal=$4
unpacked=$5
pid=$6
script=$0

pause() { sleep @PAUSE@; }
# The program leaves 200 ms after starting this script; on Linux the rename would not wait for
# it, so wait for the process itself (a zombie counts as ended).
running() {
  [ -n "$pid" ] && [ -r "/proc/$pid/stat" ] && [ "$(sed 's/.*) //;s/ .*//' "/proc/$pid/stat")" != Z ]
}
start_program() {
  (cd "$(dirname "$exe")" && "$exe" &)
}
cleanup() {
  rm -rf -- "$unpacked"
  rm -f -- "$script"
  exit 0
}
success() {
  rm -f -- "$exe.bak"
  rm -rf -- "${internal}_bak"
  start_program
  cleanup
}
rollback() {
  rm -f -- "$exe"
  mv -f -- "$exe.bak" "$exe"
  if [ -e "${internal}_bak" ]; then
    if [ -e "$internal" ]; then rm -rf -- "$internal"; fi
    mv -f -- "${internal}_bak" "$internal"
  fi
  start_program
  cleanup
}

tries=0
while :; do
  if ! running && mv -f -- "$exe" "$exe.bak" && [ -e "$exe.bak" ] && [ ! -e "$exe" ]; then break; fi
  tries=$((tries + 1))
  if [ "$tries" -ge 30 ]; then cleanup; fi
  pause
done

mv -f -- "$new_exe" "$exe"
if [ -e "${internal}_bak" ]; then rm -rf -- "${internal}_bak"; fi

tries=0
while :; do
  mv -f -- "$internal" "${internal}_bak"
  if [ -e "${internal}_bak" ]; then
    mv -f -- "$new_internal" "$internal"
    if [ -e "$internal/@MARKER@" ]; then success; fi
    if [ -e "$internal" ]; then rm -rf -- "$internal"; fi
    tries=$((tries + 1))
    if [ "$tries" -ge 30 ]; then rollback; fi
    pause
    mv -f -- "${internal}_bak" "$internal"
  else
    tries=$((tries + 1))
    if [ "$tries" -ge 30 ]; then rollback; fi
    pause
  fi
done
)SH";
  // Replaces every occurrence and searches from the start each time, so a value must not contain
  // its own key or the loop would not end.
  auto put = [&](const std::string& key, const std::string& value) {
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  };
  put("@PAUSE@", pause);
  put("@MARKER@", RUNTIME_MARKER);
  return s;
}

std::string windows_swap_script(double pause_seconds) {
  // ping -n N waits about N - 1 seconds (a single ping does not wait: the tests' short pause).
  const int pings = std::max(1, static_cast<int>(pause_seconds + 0.5) + 1);
  // TRIES is reset once before step3 and not inside it, because step3 and step4 share the 30
  // attempts. The last line leaves the batch context with (goto) before deleting the file, since
  // cmd would otherwise go on reading a script that is gone.
  std::string s = R"BAT(@echo off
rem Replaces the program by the new version once the program has ended, then starts it again
rem (the old version when the swap fails). Written and started by the program's update.
setlocal
set "EXE=%~1"
set "NEWEXE=%~2"
set "INTERNAL=%~3"
set "NEWINTERNAL=%~4"
set "UNPACKED=%~5"

set /a TRIES=0
:step1
move /y "%EXE%" "%EXE%.bak" >nul 2>&1
if not exist "%EXE%" if exist "%EXE%.bak" goto step2
set /a TRIES+=1
if %TRIES% geq 30 goto cleanup
ping -n @PINGS@ 127.0.0.1 >nul 2>&1
goto step1

:step2
move /y "%NEWEXE%" "%EXE%" >nul 2>&1
if exist "%INTERNAL%_bak" rmdir /s /q "%INTERNAL%_bak" >nul 2>&1
set /a TRIES=0

:step3
move /y "%INTERNAL%" "%INTERNAL%_bak" >nul 2>&1
if exist "%INTERNAL%_bak" goto step4
set /a TRIES+=1
if %TRIES% geq 30 goto rollback
ping -n @PINGS@ 127.0.0.1 >nul 2>&1
goto step3

:step4
move /y "%NEWINTERNAL%" "%INTERNAL%" >nul 2>&1
if exist "%INTERNAL%\@MARKER@" goto success
if exist "%INTERNAL%" rmdir /s /q "%INTERNAL%" >nul 2>&1
set /a TRIES+=1
if %TRIES% geq 30 goto rollback
ping -n @PINGS@ 127.0.0.1 >nul 2>&1
move /y "%INTERNAL%_bak" "%INTERNAL%" >nul 2>&1
goto step3

:success
del /f /q "%EXE%.bak" >nul 2>&1
if exist "%INTERNAL%_bak" rmdir /s /q "%INTERNAL%_bak" >nul 2>&1
start "" "%EXE%"
goto cleanup

:rollback
del /f /q "%EXE%" >nul 2>&1
move /y "%EXE%.bak" "%EXE%" >nul 2>&1
if not exist "%INTERNAL%_bak" goto restart
if exist "%INTERNAL%" rmdir /s /q "%INTERNAL%" >nul 2>&1
move /y "%INTERNAL%_bak" "%INTERNAL%" >nul 2>&1
:restart
start "" "%EXE%"
goto cleanup

:cleanup
if exist "%UNPACKED%" rmdir /s /q "%UNPACKED%" >nul 2>&1
(goto) 2>nul & del /f /q "%~f0" >nul 2>&1
)BAT";
  auto put = [&](const std::string& key, const std::string& value) {
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  };
  // A pause of 1 second gives 2 pings, 2.4 gives 3, and 0.05 gives 1, which does not wait.
  put("@PINGS@", std::to_string(pings));
  put("@MARKER@", RUNTIME_MARKER);
  // The literal above has bare LF line ends; cmd can miss labels in such a file, so each LF
  // becomes CR LF.
  std::string crlf;
  for (char c : s) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace detail

// ---- URLs -----------------------------------------------------------------------------------------

std::string VERSION_CHECK_URL() {
  return sources::url("update", "/versions.json");
}
std::string UPDATE_ZIP_URL() {
  return sources::url("update", download_path(kArchiveName));
}
// Derived from the archive's URL, so that the signature is looked for beside the archive it
// belongs to.
std::string UPDATE_SIG_URL() {
  return UPDATE_ZIP_URL() + ".sig";
}
std::string UPDATE_MANUAL_URL() {
  return sources::url("update", download_path(kManualName));
}

// ---- versions -------------------------------------------------------------------------------------

std::strong_ordering Version::operator<=>(const Version& other) const {
  const std::size_t n = std::min(numbers_.size(), other.numbers_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& a = numbers_[i];
    const std::string& b = other.numbers_[i];
    // The numbers are digit strings without leading zeros, so the longer one is the larger: "10"
    // beats "9" although it sorts before it as text. This also lets a number of any length be
    // compared without overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    if (const int c = a.compare(b); c != 0) return c <=> 0;
  }
  // When the shared part is equal, the version with more numbers is the newer one: 2.0 < 2.0.0 <
  // 2.0.1.
  return numbers_.size() <=> other.numbers_.size();
}

// Collects the runs of digits and treats everything else as a separator: "v2.0.5" gives 2, 0, 5
// and "2.05" gives 2, 5. Stripping leading zeros, down to one digit at least, is what the
// comparison by length relies on. A text without digits gives an empty version, which ranks below
// any other.
Version _ver(std::string_view text) {
  std::vector<std::string> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    std::string_view run = text.substr(i, j - i);
    while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
    numbers.emplace_back(run);
    i = j;
  }
  return Version(std::move(numbers));
}

// Lists the changes newer than the running version, in the order of the file, so someone who
// skipped several releases sees them all up to the limit. With nothing to list it falls back to
// the "notice" text, which may be empty.
std::string _change_lines(const Json& stock, const std::string& current, std::size_t limit) {
  const Version now = _ver(current);
  std::vector<std::string> lines;
  if (stock.is_object()) {
    auto changes = stock.find("changes");
    if (changes != stock.end() && changes->is_array()) {
      for (const Json& entry : *changes) {
        if (!entry.is_object()) continue;
        const std::string v = member_text(entry, "v");
        // An entry without a usable "v" becomes an empty version, which is never newer, so it
        // drops out here.
        if (_ver(v) > now) lines.push_back("• v" + v + ": " + member_text(entry, "t"));
      }
    }
  }
  if (lines.empty()) return member_text(stock, "notice");
  std::string out = "[바뀐 내용]\n";
  const std::size_t shown = std::min(limit, lines.size());
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  // With a limit of 3 and 5 lines, three are shown and this adds "…외 2건".
  if (lines.size() > limit) out += "\n  …외 " + std::to_string(lines.size() - limit) + "건";
  return out;
}

// Gives nothing when the file has another shape, names no version, or names one that is not newer.
// An equal version therefore brings no offer: running 2.0.5, a file with 2.0.5 gives nothing and
// one with 2.0.6 gives an offer.
std::optional<UpdateOffer> update_offer(const Json& version_file, const std::string& current) {
  if (!version_file.is_object()) return std::nullopt;
  auto it = version_file.find("stock");
  if (it == version_file.end() || !it->is_object()) return std::nullopt;
  const Json& stock = *it;
  const std::string latest = member_text(stock, "version");
  if (latest.empty() || !(_ver(latest) > _ver(current))) return std::nullopt;
  const std::string summary = _change_lines(stock, current);
  std::string message = "새 버전(" + latest + ")이 있습니다. (현재 버전: " + current + ")" + "\n\n" + summary + "\n\n" +
                        "지금 자동으로 업데이트하시겠습니까?" + "\n" +
                        "(보유·관심종목 등 기존에 등록해두신 데이터는 그대로 유지됩니다)";
  return UpdateOffer{latest, trim(std::move(message))};
}

// Any failure, from the network to malformed JSON, counts as no update, so callers cannot tell an
// unreachable server from an up-to-date program.
std::optional<UpdateOffer> fetch_update_offer(const std::string& current) {
  try {
    http::Options o;
    o.timeout = VERSION_CHECK_TIMEOUT_SECONDS;
    // 1 MiB bounds what is held in memory for the version file.
    o.max_bytes = 1u << 20;
    const http::Response r = http::get(VERSION_CHECK_URL(), o);
    r.raise_for_status();
    return update_offer(Json::parse(r.body), current);
  } catch (...) {
    return std::nullopt;
  }
}

// ---- paths -----------------------------------------------------------------------------------------

UpdatePaths UpdatePaths::for_executable(const fs::path& executable) {
  UpdatePaths p;
  p.executable = executable;
  p.program_dir = executable.parent_path();
  p.internal_dir = p.program_dir / INTERNAL_DIR_NAME;
  p.archive = p.program_dir / "_update_new.zip";
  p.extracted = p.program_dir / "_update_extracted";
  p.script = p.program_dir / kScriptName;
  p.manual = p.program_dir / storage::from_utf8(kManualName);
  p.new_executable = p.extracted / executable.filename();
  p.new_internal_dir = p.extracted / INTERNAL_DIR_NAME;
  return p;
}

// ---- the download ------------------------------------------------------------------------------------

void _check_download_size(std::uint64_t total, std::optional<std::uint64_t> announced, bool encoded) {
  if (announced && !encoded && total != *announced)
    throw std::runtime_error("다운로드가 중간에 끊겼습니다 (" + std::to_string(total) + "/" +
                             std::to_string(*announced) + "바이트)");
  if (total < MIN_ARCHIVE_BYTES)
    throw std::runtime_error("다운로드된 파일 크기가 비정상적으로 작습니다 (" + std::to_string(total) + "바이트)");
}

void _check_release_version(const std::string& signed_version, const std::string& offered, const std::string& current) {
  if (signed_version.empty() || _ver(signed_version) != _ver(offered))
    throw std::runtime_error("받은 업데이트 파일의 버전(" + signed_version + ")이 안내된 새 버전(" + offered +
                             ")과 다릅니다. 설치하지 않습니다");
  if (!(_ver(signed_version) > _ver(current)))
    throw std::runtime_error("받은 업데이트 파일의 버전(" + signed_version + ")이 지금 버전(" + current +
                             ")보다 새 버전이 아닙니다. 더 오래된 버전은 설치하지 않습니다");
}

// Returns with the new version unpacked and the archive deleted. When it throws, files may stay
// behind; _finish_download removes them once it is given the error's text.
void _download_update(const UpdatePaths& paths, const std::string& offered, const std::string& current) {
  http::Session session;
  http::Options o;
  o.timeout = DOWNLOAD_TIMEOUT_SECONDS;
  o.max_bytes = kMaxArchiveBytes;
  // What arrived so far and the announced length, for an answer cut off before its end.
  std::uint64_t received = 0, expected = 0;
  o.progress = [&](std::uint64_t got, std::uint64_t total) {
    received = got;
    expected = total;
    return true;
  };
  http::Response r;
  try {
    r = session.download(UPDATE_ZIP_URL(), paths.archive, o);
  } catch (const http::Error& e) {
    // A transport error after a partial answer becomes a message with both counts. Without an
    // announced length, or with all bytes received, the original error goes on unchanged.
    if (e.kind() == http::Error::Kind::Transport && expected > 0 && received != expected)
      throw std::runtime_error("다운로드가 중간에 끊겼습니다 (" + std::to_string(received) + "/" +
                               std::to_string(expected) + "바이트)");
    throw;
  }

  std::optional<std::uint64_t> announced;
  if (const std::string len = r.header("Content-Length"); !len.empty()) {
    try {
      // A header that is not a number leaves announced empty, and the size check then applies its
      // minimum alone.
      announced = std::stoull(len);
    } catch (...) {
    }
  }
  std::string encoding = r.header("Content-Encoding");
  std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "identity" means no encoding, so the announced length still applies; the value was lowercased
  // first because encoding names ignore case.
  const bool encoded = !trim(encoding).empty() && trim(encoding) != "identity";
  _check_download_size(r.bytes, announced, encoded);

  std::optional<std::string> signature;
  try {
    http::Options so;
    so.timeout = DOWNLOAD_TIMEOUT_SECONDS;
    so.max_bytes = kMaxSignatureBytes;
    http::Response sr = session.get(UPDATE_SIG_URL(), so);
    // An answer such as 404 leaves the signature empty, so an error page is not read as a
    // signature file.
    if (sr.ok()) signature = std::move(sr.body);
  } catch (const http::Error&) {
    // No signature: the check below says the file cannot be trusted.
  }
  // Both checks come before unpacking, so nothing from a refused archive reaches the unpack
  // folder.
  const std::string signed_version = check_release_signature(paths.archive, signature, update_public_key());
  _check_release_version(signed_version, offered, current);

  // Files left from an earlier attempt would mix with the new ones and could make an incomplete
  // tree look complete.
  remove_quietly(paths.extracted);
  unpack_archive(paths.archive, paths.extracted);
  std::error_code ec;
  // The archive has served its purpose once unpacked; failing to delete it does not fail the
  // update.
  fs::remove(paths.archive, ec);
}

// ---- after the download -------------------------------------------------------------------------------

void _remove_download(const UpdatePaths& paths) {
  remove_quietly(paths.archive);
  remove_quietly(paths.extracted);
}

// Covers what the script moves: the executable and the internal folder. The error_code overload
// makes an unreadable path count as incomplete rather than throw.
bool _unpacked_tree_complete(const UpdatePaths& paths) {
  std::error_code ec;
  return fs::is_regular_file(paths.new_executable, ec) && internal_dir_complete(paths.new_internal_dir);
}

void _update_manual_quietly(const fs::path& manual_path) {
  // Streamed to a file beside the manual rather than held in memory (the manual may be large),
  // and put in place only when it is big enough to be a real manual.
  fs::path fetched = manual_path;
  fetched += ".download";
  try {
    http::Options o;
    o.timeout = MANUAL_TIMEOUT_SECONDS;
    o.max_bytes = kMaxManualBytes;
    http::Session().download(UPDATE_MANUAL_URL(), fetched, o);
    // Both names lie in the same folder, so the rename replaces the old manual in one step and a
    // broken download leaves it as it was.
    if (fs::file_size(fetched) > MANUAL_MIN_BYTES) fs::rename(fetched, manual_path);
  } catch (...) {
    // The manual is not worth stopping the update for.
  }
  std::error_code ec;
  // After a successful rename there is nothing left to delete; in the other cases this removes the
  // partial or undersized file.
  fs::remove(fetched, ec);
}

// Runs after the download attempt, with its error text if it failed. On normal return the unpacked
// tree and the script are ready for start_swap_script; when it throws for one of the reasons
// handled here, the archive and the unpack folder have been removed.
void _finish_download(const UpdatePaths& paths, const std::optional<std::string>& download_error) {
  // Cleans up at the moment it is called and returns the exception instead of throwing it, so that
  // each use reads as a throw.
  auto failed = [&](const std::string& err) {
    _remove_download(paths);
    return std::runtime_error("새 버전을 내려받지 못했습니다.\n(" + err + ")\n\n홈페이지에서 직접 다운로드해주세요.");
  };
  if (download_error) throw failed(*download_error);
  if (!_unpacked_tree_complete(paths)) {
    _remove_download(paths);
    throw std::runtime_error(
        "받은 파일이 불완전해 업데이트를 진행할 수 없습니다(내려받기가 중간에 끊겼을 수 있습니다).\n"
        "잠시 후 다시 시도하거나, 홈페이지에서 직접 다운로드해주세요.");
  }
  // Comes after the completeness check, so the manual is not replaced for a download that is being
  // given up.
  _update_manual_quietly(paths.manual);
  try {
    write_swap_script(paths.script);
  } catch (const std::exception& e) {
    throw failed(e.what());
  }
}

// ---- the swap script ------------------------------------------------------------------------------------

std::string swap_script_text(double pause_seconds) {
#ifdef _WIN32
  return detail::windows_swap_script(pause_seconds);
#else
  return detail::posix_swap_script(pause_seconds);
#endif
}

void write_swap_script(const fs::path& path, double pause_seconds) {
  atomic_file::write(path, swap_script_text(pause_seconds));
}

// Call this once _finish_download has returned, and let the program end soon afterwards: the
// script tries 30 times to rename the executable and then gives up, deleting the unpacked version.
void start_swap_script(const UpdatePaths& p) {
#ifdef _WIN32
  auto quoted = [](const fs::path& x) { return L"\"" + x.wstring() + L"\""; };
  // cmd /c "<script> <args>": the whole command after /c in one more pair of quotes.
  std::wstring command = L"cmd /c \"" + quoted(p.script) + L" " + quoted(p.executable) + L" " +
                         quoted(p.new_executable) + L" " + quoted(p.internal_dir) + L" " + quoted(p.new_internal_dir) +
                         L" " + quoted(p.extracted) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring dir = p.program_dir.wstring();
  // CreateProcessW may write into the command line, so it is given the string's own mutable
  // buffer.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP,
                      nullptr, dir.c_str(), &si, &pi))
    throw std::runtime_error("업데이트 스크립트를 시작하지 못했습니다 (Windows 오류 " + std::to_string(GetLastError()) +
                             ")");
  // Closing the handles does not end the process; it only releases this program's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
#else
  const std::string pid = std::to_string(::getpid());
  // The order matches $1 to $6 in the script. Because sh gets the script as an argument, the file
  // needs no execute permission. The process id lets the script wait for this program to end.
  std::vector<std::string> args = {"/bin/sh",
                                   p.script.string(),
                                   p.executable.string(),
                                   p.new_executable.string(),
                                   p.internal_dir.string(),
                                   p.new_internal_dir.string(),
                                   p.extracted.string(),
                                   pid};
  // The pointers refer to the strings in args, which must stay unchanged until posix_spawn has
  // returned; the array ends with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0 to 2 are replaced so that the script holds on to no terminal or pipe of this
  // program.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, p.program_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the script outlives the program and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int rc = posix_spawn(&child, "/bin/sh", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno, so rc is what strerror
  // is given.
  if (rc != 0)
    throw std::runtime_error("업데이트 스크립트를 시작하지 못했습니다 (" + std::string(std::strerror(rc)) + ")");
#endif
}

}  // namespace maintenance
