#pragma once
// Helpers shared by the test programs: scratch folders and scoped environment changes.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system temp dir, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / std::filesystem::u8path(name); }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Lets a set number of threads start together. In place of std::latch and std::barrier: GCC 12's
// libstdc++ waits for those with its atomic wait, which on MinGW (no futex) can miss the last
// arrival's wake-up and leave a thread waiting for good.
class StartGate {
 public:
  explicit StartGate(int threads) : left_(threads) {}
  void arrive_and_wait();

 private:
  std::mutex m_;
  std::condition_variable open_;
  int left_;
};

#ifdef _WIN32
// True under wine, which cannot show some of Windows' behaviour (see docs/windows.md).
bool under_wine();

// Runs a program (arguments as UTF-8, quoted for it) with no input and its standard output and
// error written to the given files (the same file for both is fine); the environment is this
// process's. Returns its exit code, -1 when it could not start or did not end in time.
int run_program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                const std::filesystem::path& out, const std::filesystem::path& err, unsigned timeout_ms = 600000);
#endif

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace testsupport
