#include "app/startup.h"

#ifdef _WIN32
#include <io.h>

#include <cstdio>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/storage.h"

namespace app {

void attach_missing_std_streams() {
#ifdef _WIN32
  // A program started without a console has no standard handles: its writes go to NUL.
  const struct {
    int fd;
    std::FILE* stream;
    const char* mode;
  } streams[] = {{0, stdin, "r"}, {1, stdout, "w"}, {2, stderr, "w"}};
  for (const auto& s : streams) {
    if (_get_osfhandle(s.fd) < 0) {
      if (std::freopen("NUL", s.mode, s.stream) == nullptr) continue;
    }
  }
#else
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
#endif
}

void remove_stale_temps() {
  for (const auto& dir :
       {storage::base_dir(), storage::shared_config_dir(), storage::stock_shared_dir(), storage::auth_dir()})
    atomic_file::remove_stale_temps(dir);
}

void enter_demo_storage(const std::filesystem::path& demo_root) {
  // Through the wide-character calls on Windows: a Korean program folder stays intact.
  env::set("LOCALAPPDATA", storage::to_utf8(demo_root));
#ifndef _WIN32
  // The key that protects the demo's brokerage secret lives under the config home.
  env::set("XDG_CONFIG_HOME", storage::to_utf8(demo_root / "config"));
#endif
}

void run_startup_steps() {
  // Steps 3 to 7. BASE_DIR follows from the executable; init() fixes the per-user folders and
  // makes the two one-time moves, silently falling back as it documents.
  http::set_default_timeout(http::DEFAULT_TIMEOUT_SECONDS);
  storage::init();
  remove_stale_temps();
  // Step 8: the backup list, palette, version and candle style are constants; the reset code
  // is a build setting read when first used.
}

bool display_available() {
#ifdef _WIN32
  return true;  // the desktop of the user's session; Qt reports anything else itself
#else
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  const std::string_view platform = env("QT_QPA_PLATFORM");
  const bool wants_x = platform.empty() || platform.substr(0, 3) == "xcb";
  if (!platform.empty() && !wants_x) return true;  // offscreen, wayland, vnc, …: Qt decides
  const std::string_view display = env("DISPLAY");
  if (display.empty()) return platform.empty() && !env("WAYLAND_DISPLAY").empty();
  if (display.front() == ':') {  // local display ":N" or ":N.S": its socket must exist
    std::string_view num = display.substr(1);
    num = num.substr(0, num.find('.'));
    std::error_code ec;
    return std::filesystem::exists("/tmp/.X11-unix/X" + std::string(num), ec);
  }
  return true;  // a remote display: only connecting would tell
#endif
}

}  // namespace app
