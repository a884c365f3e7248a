#include "app/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/http.h"
#include "platform/storage.h"

namespace app {

void attach_missing_std_streams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

void remove_stale_temps() {
  for (const auto& dir :
       {storage::base_dir(), storage::shared_config_dir(), storage::stock_shared_dir(), storage::auth_dir()})
    atomic_file::remove_stale_temps(dir);
}

void enter_demo_storage(const std::filesystem::path& demo_root) {
  const std::string root = storage::to_utf8(demo_root);
#ifdef _WIN32
  _putenv_s("LOCALAPPDATA", root.c_str());
#else
  ::setenv("LOCALAPPDATA", root.c_str(), 1);
  // The key that protects the demo's brokerage secret lives under the config home.
  const std::string config = storage::to_utf8(demo_root / "config");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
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
}

}  // namespace app
