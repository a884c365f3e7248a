// Every program takes its service addresses from the RAON_SOURCES file: pointed at a loopback
// sample market, with every proxy variable naming a loopback port that refuses and records each
// connection, a program asks the market and nothing else.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sources.h"
#include "platform/storage.h"
#include "sample_market/server.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Accepts every connection, keeps its first line (a proxied request names its target there) and
// closes it.
class Refuser {
 public:
  Refuser() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("refuser: no socket");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Refuser() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The first lines seen since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string first;
      pollfd q{c, POLLIN, 0};
      char buf[512];
      if (::poll(&q, 1, 500) > 0) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n > 0) first.assign(buf, static_cast<size_t>(n));
      }
      first = first.substr(0, first.find('\r'));
      ::close(c);
      std::lock_guard lock(mu_);
      seen_.push_back(first.empty() ? "(a connection that sent nothing)" : first);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

struct ProgramRun {
  int exit_code = -1;
  std::string out;  // standard output and error together
};

// Runs a program with the environment changed by `env` (an empty value removes the variable).
// With `until`, stops it (SIGTERM) once its output holds that text.
ProgramRun run_program(const fs::path& exe, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const fs::path& cwd, std::string until = {}) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe_text = exe.string();
  std::vector<std::string> arg_text = args;
  argv.push_back(exe_text.data());
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fd[2];
  if (::pipe2(pipe_fd, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fd[1], 1);
    ::dup2(pipe_fd[1], 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(exe_text.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fd[1]);
  ProgramRun r;
  const auto deadline = std::chrono::steady_clock::now() + 300s;
  bool stopped = false;
  for (;;) {
    pollfd p{pipe_fd[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready > 0) {
      char buf[4096];
      const ssize_t n = ::read(pipe_fd[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    if (!stopped &&
        ((!until.empty() && r.out.find(until) != std::string::npos) || std::chrono::steady_clock::now() > deadline)) {
      ::kill(pid, SIGTERM);
      stopped = true;
    }
  }
  ::close(pipe_fd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return r;
}

class AddressTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    market_ = new sample_market::SampleMarket();
    market_->start();
  }
  static void TearDownTestSuite() {
    delete market_;
    market_ = nullptr;
  }

  void SetUp() override {
    nlohmann::json table = nlohmann::json::object();
    for (const auto& [service, real] : sources::defaults()) table[service] = market_->address() + "/" + service;
    testsupport::write_file(dir / "sources.json", table.dump());
    testsupport::write_file(dir / "bad.json", "[\"not a table\"]");
    fs::create_directories(dir / "user");
  }

  // Proxies on the refuser for every scheme; nothing exempt but what the program itself keeps
  // off the proxy.
  std::map<std::string, std::string> env_with(const fs::path& sources_file) const {
    const std::string proxy = refuser.address();
    return {{"RAON_SOURCES", sources_file.string()},
            {"http_proxy", proxy},
            {"https_proxy", proxy},
            {"HTTP_PROXY", proxy},
            {"HTTPS_PROXY", proxy},
            {"ALL_PROXY", proxy},
            {"all_proxy", proxy},
            {"no_proxy", ""},
            {"NO_PROXY", ""},
            {"LOCALAPPDATA", (dir / "user").string()},
            {"XDG_CONFIG_HOME", (dir / "user").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"RAON_TEST_RUN_MS", "4000"}};
  }

  static sample_market::SampleMarket* market_;
  testsupport::TempDir dir;
  Refuser refuser;
};

sample_market::SampleMarket* AddressTable::market_ = nullptr;

struct Program {
  const char* file;
  std::vector<std::string> args;
  bool asks_the_market;  // the standalone market serves; it asks nobody
};

std::vector<Program> programs() {
  std::vector<Program> p = {
      {"매매알고리즘_분석", {"005930"}, true},
      {"데이터상태점검", {}, true},
      {"신규종목_스크리닝", {}, true},
      {"sample-market", {}, false},
  };
#ifdef RAON_HAVE_APP
  p.push_back({"raon-stock", {}, true});  // leaves by itself after its start-up checks
#endif
  return p;
}

// A copy of the program in its own folder: the screening writes its reports beside itself.
fs::path copy_of(const Program& p, const testsupport::TempDir& dir) {
  const fs::path folder = dir / (std::string("bin-") + p.file);
  fs::create_directories(folder);
  const fs::path exe = folder / fs::u8path(p.file);
  fs::copy_file(storage::base_dir() / fs::u8path(p.file), exe, fs::copy_options::overwrite_existing);
  for (const char* data : {"관심업종.csv"})
    if (fs::exists(storage::base_dir() / fs::u8path(data)))
      fs::copy_file(storage::base_dir() / fs::u8path(data), folder / fs::u8path(data),
                    fs::copy_options::overwrite_existing);
  return exe;
}

TEST_F(AddressTable, EveryProgramAsksOnlyTheHostsOfTheAddressFile) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.file);
    const fs::path exe = copy_of(p, dir);
    const std::uint64_t before = market_->requests();
    ProgramRun r;
    if (p.asks_the_market) {
      r = run_program(exe, p.args, env_with(dir / "sources.json"), dir.path());
      EXPECT_EQ(r.exit_code, 0) << r.out;
      EXPECT_GT(market_->requests(), before) << "the program never asked the sample market";
    } else {
      // The standalone market serves until it is stopped: its address on the first line.
      r = run_program(exe, p.args, env_with(dir / "sources.json"), dir.path(), "\n");
      EXPECT_EQ(r.out.rfind("http://127.0.0.1:", 0), 0u) << r.out;
    }
    EXPECT_EQ(refuser.take(), std::vector<std::string>{}) << r.out;
  }
}

TEST_F(AddressTable, EveryProgramStopsOnAnAddressFileItCannotRead) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.file);
    const fs::path exe = copy_of(p, dir);
    for (const char* file : {"bad.json", "missing.json"}) {
      const ProgramRun r = run_program(exe, p.args, env_with(dir / file), dir.path());
      EXPECT_NE(r.exit_code, 0) << file << ": " << r.out;
      EXPECT_NE(r.out.find("서비스 주소 파일"), std::string::npos) << file << ": " << r.out;
      EXPECT_EQ(refuser.take(), std::vector<std::string>{}) << file;
    }
  }
}

}  // namespace
