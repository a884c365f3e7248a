#pragma once
// A scripted brokerage server on 127.0.0.1 for the client tests, plus the per-test environment
// (per-user folders, program folder and key folder in a temporary directory, a fake clock).
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brokerage/toss_api.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "tests/support/global_state.h"
#include "tests/support/test_support.h"

namespace tosstest {

struct Seen {
  std::string method, path, body;
  std::multimap<std::string, std::string> params;
  std::map<std::string, std::string> headers;  // only the ones the tests look at
  bool has_param(const std::string& k) const { return params.count(k) > 0; }
  std::string param(const std::string& k) const {
    auto it = params.find(k);
    return it == params.end() ? "" : it->second;
  }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class FakeToss {
 public:
  FakeToss() {
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      Handler h;
      {
        std::lock_guard lock(mu_);
        Seen s{req.method, req.path, req.body, {}, {}};
        for (const auto& [k, v] : req.params) s.params.emplace(k, v);
        for (const char* name : {"Authorization", "X-Tossinvest-Account", "Content-Type"})
          if (req.has_header(name)) s.headers[name] = req.get_header_value(name);
        seen_.push_back(std::move(s));
        auto it = handlers_.find(req.method + " " + route_of(req.path));
        if (it != handlers_.end()) h = it->second;
      }
      if (h)
        h(req, res);
      else
        res.status = 404;
    };
    // One request per connection: stop() would otherwise wait out idle keep-alive connections.
    svr_.set_keep_alive_max_count(1);
    svr_.Get(".*", route);
    svr_.Post(".*", route);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // The socket already accepts; wait until the loop runs so that stop() reaches it.
    while (!svr_.is_running()) std::this_thread::yield();
    sources::set("toss", base());
  }
  ~FakeToss() {
    svr_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // "GET /api/v1/holdings"; investor trading of any code is "GET /api/v1/stocks/*/investor-trading".
  void on(const std::string& key, Handler h) {
    std::lock_guard lock(mu_);
    handlers_[key] = std::move(h);
  }
  void json(const std::string& key, int status, const std::string& body) {
    on(key, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  size_t count(const std::string& method, const std::string& route) const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& s : seen_)
      if (s.method == method && route_of(s.path) == route) ++n;
    return n;
  }
  std::vector<Seen> of(const std::string& method, const std::string& route) const {
    std::lock_guard lock(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.method == method && route_of(s.path) == route) out.push_back(s);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

  static std::string route_of(const std::string& path) {
    const std::string pre = "/api/v1/stocks/", post = "/investor-trading";
    if (path.starts_with(pre) && path.ends_with(post) && path.size() > pre.size() + post.size())
      return pre + "*" + post;
    return path;
  }

 private:
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
  std::map<std::string, Handler> handlers_;
};

// Per-user root, program folder and key folder in one temporary directory, and the clock under
// the test's control; the caches empty from its start, and the global state put back at its end
// (the Qt screen tests that use it have no per-test restore of their own).
class Env {
 public:
  Env() : local_("LOCALAPPDATA", (tmp_ / "local").string()), xdg_("XDG_CONFIG_HOME", (tmp_ / "config").string()) {
    testsupport::GlobalState::empty_caches();
    std::filesystem::create_directories(tmp_ / "base");
    storage::set_base_dir_for_tests(tmp_ / "base");
    toss::detail::set_clock([this] { return now.load(); });
  }
  ~Env() { saved_.restore(); }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  const testsupport::TempDir& dir() const { return tmp_; }

  std::atomic<double> now{1'800'000'000.0};

 private:
  const testsupport::GlobalState saved_ = testsupport::GlobalState::capture();
  testsupport::TempDir tmp_;
  testsupport::ScopedEnv local_;
  testsupport::ScopedEnv xdg_;
};

// The Korean text a read failed with, or "" when it succeeded.
template <class Read>
std::string failure_of(Read read) {
  try {
    read();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace tosstest
