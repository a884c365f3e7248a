#pragma once
// A market-data reader for tests: canned bars and listings, and a record of the calls.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "market_data/reader.h"

namespace testsupport {

class FakeReader : public market_data::Reader {
 public:
  std::map<std::string, market_data::Bars> bars;
  std::map<std::string, market_data::Table> listings;  // a market not here throws
  std::function<void()> on_daily;                      // e.g. throw a network error

  struct Call {
    std::string code;
    core::Date start, end;
  };
  std::vector<Call> daily_calls;
  std::vector<std::string> listing_calls;

  std::string name() const override { return "fake"; }
  market_data::Bars daily(const std::string& code, core::Date start, core::Date end) override {
    std::lock_guard lock(mutex_);
    daily_calls.push_back({code, start, end});
    if (on_daily) on_daily();
    auto it = bars.find(code);
    return it == bars.end() ? market_data::Bars{} : it->second;
  }
  market_data::Table listing(const std::string& market) override {
    std::lock_guard lock(mutex_);
    listing_calls.push_back(market);
    auto it = listings.find(market);
    if (it == listings.end()) throw market_data::Error("목록을 가져오지 못했습니다: " + market);
    return it->second;
  }

 private:
  std::mutex mutex_;
};

}  // namespace testsupport
