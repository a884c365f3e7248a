#include "app/startup.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "brokerage/toss_api.h"
#include "platform/secrets.h"
#include "platform/storage.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// The demo's storage and a killed run's leftovers, with POSIX processes and the key file.
#ifndef _WIN32
namespace {

std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) out.push_back(it->path());
  return out;
}

// Keeps the run's environment and storage as they were for the next test.
struct Sandbox {
  TempDir tmp;
  ScopedEnv home{"HOME", (tmp / "home").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "home" / ".config").string()};
  ScopedEnv data{"XDG_DATA_HOME", (tmp / "home" / ".local" / "share").string()};
  ScopedEnv local{"LOCALAPPDATA", std::nullopt};
  Sandbox() {
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "program");
    storage::set_base_dir_for_tests(tmp / "program");
  }
};

// The demo stores its keys (protected, which makes the secret key) and its password folder:
// all of it under the demo folder, nothing in the user's home.
TEST(Startup, DemoTouchesNothingOutsideItsFolder) {
  Sandbox s;
  const fs::path demo = s.tmp / "program" / "demo-user";
  app::enter_demo_storage(demo);
  app::run_startup_steps();
  toss::setup_credentials("demo-id", "demo-secret");
  ASSERT_TRUE(toss::is_configured());

  EXPECT_EQ(files_under(s.tmp / "home"), std::vector<fs::path>{});
  EXPECT_EQ(secrets::key_file_path().string().rfind(demo.string(), 0), 0u) << secrets::key_file_path();
  EXPECT_TRUE(fs::exists(secrets::key_file_path()));
  EXPECT_TRUE(fs::exists(storage::shared_config_path()));
  EXPECT_EQ(storage::shared_config_path().string().rfind(demo.string(), 0), 0u);
}

// A killed run's temporary files are gone after the next start; a file of a running writer stays.
TEST(Startup, RemovesTemporaryFilesAKilledRunLeft) {
  Sandbox s;
  ScopedEnv local("LOCALAPPDATA", (s.tmp / "local").string());
  storage::detail::reset();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = ".tmp-" + std::to_string(child) + "-0";
  const std::string alive = ".tmp-" + std::to_string(getppid()) + "-0";

  const fs::path lists = storage::stock_shared_dir(), settings = storage::shared_config_dir();
  fs::create_directories(lists);
  const std::vector<fs::path> stale = {lists / ("보유종목.csv" + dead), settings / ("토스api_설정.json" + dead),
                                       storage::program_file("종목점검_20261230.txt" + dead)};
  for (const auto& p : stale) testsupport::write_file(p, std::string(1024, 'x'));
  const fs::path running = lists / ("관심종목.csv" + alive);
  testsupport::write_file(running, "in progress");

  app::run_startup_steps();
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(running));
}

}  // namespace
#endif
