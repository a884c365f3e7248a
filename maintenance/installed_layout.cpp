/*
 * Finds the running executable, decides from the files beside it whether it is an installed
 * program, and supplies files such a program expects in its folder. The decision goes from the
 * executable's path to its folder and on to two marker files. Both provide functions can run at
 * every start: they leave what is already in place, and a failed write does not stop the program.
 */
#include "maintenance/installed_layout.h"

#include <system_error>

#include "maintenance/archive.h"
#include "platform/atomic_file.h"
#include "platform/storage.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace maintenance {

fs::path running_executable() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A path that does not fit is cut off and reported with the full buffer size, so only a
    // smaller n proves it whole. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
#endif
}

bool internal_dir_complete(const fs::path& internal_dir) {
  std::error_code ec;
  return fs::is_regular_file(internal_dir / RUNTIME_MARKER, ec) &&
         fs::is_regular_file(internal_dir / DATA_DEFAULTS_ARCHIVE, ec);
}

bool is_installed_layout(const fs::path& executable) {
  // running_executable gives an empty path when it fails, which counts as not installed.
  if (executable.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(executable, ec) && internal_dir_complete(executable.parent_path() / INTERNAL_DIR_NAME);
}

bool running_as_installed() {
  return is_installed_layout(running_executable());
}

std::vector<std::string> provide_data_defaults(const fs::path& program_dir) {
  std::vector<std::string> written;
  try {
    const fs::path archive = program_dir / INTERNAL_DIR_NAME / DATA_DEFAULTS_ARCHIVE;
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec)) return written;
    for (const auto& [name, bytes] : read_small_archive(archive)) {
      // Only plain names: the defaults live directly in the program folder.
      if (detail::unsafe_entry_name(name) || name.find_first_of("/\\:") != std::string::npos) continue;
      const fs::path target = program_dir / storage::from_utf8(name);
      // Looks at the link itself, so even a link whose target is gone counts as present and is
      // kept.
      if (fs::exists(fs::symlink_status(target, ec))) continue;
      try {
        atomic_file::write(target, bytes);
        written.push_back(name);
      } catch (const std::exception&) {
        // A read-only program folder: the program runs without that file, as before.
      }
    }
  } catch (const std::exception&) {
  }
  return written;
}

std::string installed_qt_conf() {
  // Qt takes Prefix relative to the executable's folder and the other two relative to Prefix, so
  // plugins are sought in _internal/plugins. The prefix must stay equal to INTERNAL_DIR_NAME.
  return "[Paths]\nPrefix = _internal\nPlugins = plugins\nTranslations = translations\n";
}

bool provide_qt_conf(const fs::path& program_dir) {
  const fs::path path = program_dir / "qt.conf";
  const std::string text = installed_qt_conf();
  // An unreadable file gives no value, which never equals the text, so it is written below.
  if (atomic_file::read(path) == text) return true;
  try {
    atomic_file::write(path, text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace maintenance
