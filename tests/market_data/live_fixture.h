#pragma once
// A loopback server standing in for the outside services: each service of the address table is
// pointed at "<server>/<service>", so a handler is registered under "/<service><real path>".
// Register handlers on srv.server() first, then call start(). The shared test main puts the table
// back when the test ends.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "market_data/live_source.h"
#include "platform/local_time.h"
#include "platform/sources.h"
#include "tests/support/loopback_server.h"

namespace livetest {

struct Seen {
  std::string path;
  httplib::Params params;
  httplib::Headers headers;
  std::string param(const std::string& k) const {
    auto it = params.find(k);
    return it == params.end() ? "" : it->second;
  }
  std::string header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
};

class LiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu);
      seen.push_back(Seen{req.path, req.params, req.headers});
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  void start() {
    srv.start();
    for (const auto& [service, url] : sources::defaults()) sources::set(service, srv.base() + "/" + service);
  }

  // Requests whose path starts with the prefix, in arrival order.
  std::vector<Seen> requests(const std::string& prefix) {
    std::lock_guard lock(mu);
    std::vector<Seen> out;
    for (const auto& s : seen)
      if (s.path.starts_with(prefix)) out.push_back(s);
    return out;
  }

  static void reply(httplib::Response& res, int status, const std::string& body, const std::string& type) {
    res.status = status;
    res.set_content(body, type);
  }

  static core::Date today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    tm = platform_time::local(now);
    return core::make_date(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
  }
  static int this_year() { return static_cast<int>(std::chrono::year_month_day{today()}.year()); }

  testsupport::LoopbackServer srv;
  market_data::LiveReader reader;
  std::mutex mu;
  std::vector<Seen> seen;
};

// A column of bars by name (the test fails when it is missing).
inline std::vector<double> column(const market_data::Bars& b, const std::string& name) {
  for (const auto& [n, v] : b.columns)
    if (n == name) return v;
  ADD_FAILURE() << "no column " << name;
  return {};
}

template <class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const market_data::Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no market_data::Error thrown";
  return "";
}

}  // namespace livetest
