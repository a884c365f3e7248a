#pragma once
// Shared pieces of the company-source tests: a loopback server every service points at, a
// reader with canned tables and a scripted Yahoo client.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "company/company_data.h"
#include "company/translate.h"
#include "company/yahoo_finance.h"
#include "market_data/reader.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "tests/support/loopback_server.h"

namespace companytest {

class TableReader : public market_data::Reader {
 public:
  std::map<std::string, market_data::Table> annual;  // a code not here throws
  std::map<std::string, market_data::Table> listings;
  std::function<void()> on_listing;  // e.g. throw once
  int listing_calls = 0;
  int annual_calls = 0;

  std::string name() const override { return "table"; }
  market_data::Bars daily(const std::string&, core::Date, core::Date) override { return {}; }
  market_data::Table listing(const std::string& market) override {
    std::lock_guard lock(mu_);
    ++listing_calls;
    if (on_listing) on_listing();
    auto it = listings.find(market);
    if (it == listings.end()) throw market_data::Error("목록 없음: " + market);
    return it->second;
  }
  market_data::Table annual_financial_summary(const std::string& code) override {
    std::lock_guard lock(mu_);
    ++annual_calls;
    auto it = annual.find(code);
    if (it == annual.end()) throw market_data::Error("재무요약 없음: " + code);
    return it->second;
  }

 private:
  std::mutex mu_;
};

// A Yahoo client answering from canned records; a ticker not in `infos` throws.
class ScriptedYahoo : public core::YahooFinanceClient {
 public:
  std::map<std::string, nlohmann::ordered_json> infos;
  std::map<std::string, nlohmann::json> news_lists;
  std::vector<std::string> info_calls, news_calls;

  nlohmann::ordered_json info(const std::string& ticker) override {
    std::lock_guard lock(mu_);
    info_calls.push_back(ticker);
    auto it = infos.find(ticker);
    if (it == infos.end()) throw std::runtime_error("Quote not found for symbol: " + ticker);
    return it->second;
  }
  nlohmann::json news(const std::string& ticker, int) override {
    std::lock_guard lock(mu_);
    news_calls.push_back(ticker);
    auto it = news_lists.find(ticker);
    if (it == news_lists.end()) throw std::runtime_error("no news");
    return it->second;
  }

 private:
  std::mutex mu_;
};

// Every service at one loopback server, short time-outs, no Yahoo client (the shared test main
// empties the caches and puts the settings back after each test).
class CompanyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::detail::set_naver_timeout_for_tests(3);
    http::set_default_timeout(3);
    core::set_yahoo_client(nullptr);
    server.start();
    sources::point_all_at(server.base());
  }
  void TearDown() override { server.release(); }

  // GET handler returning a JSON text.
  void json_at(const std::string& path, std::string body, int status = 200) {
    server.server().Get(path, [body, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json;charset=utf-8");
    });
  }

  testsupport::LoopbackServer server;
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace companytest
