#pragma once
// Shared pieces of the screening tests: a market-data reader of given tables, a program folder
// in a scratch directory, and daily bars of known shape.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <numbers>

#include "market_data/reader.h"
#include "model/price_table.h"
#include "platform/storage.h"
#include "tests/support/test_support.h"

namespace screening_test {

// Listings and bars from tables set before use; a market without a table (or with an error
// text) throws market_data::Error like a source that is down.
class FakeReader : public market_data::Reader {
 public:
  std::map<std::string, market_data::Table> listings;
  std::map<std::string, std::string> listing_errors;
  std::map<std::string, core::PriceTable> bars;
  std::map<std::string, std::string> daily_errors;
  std::function<void(const std::string&)> on_daily;  // called first on every daily() (any thread)

  std::atomic<int> daily_calls{0};
  std::atomic<int> listing_calls{0};
  std::mutex mu;
  std::vector<core::Date> daily_starts;
  std::map<std::string, int> listings_asked;  // by market

  std::string name() const override { return "fake"; }

  market_data::Bars daily(const std::string& code, core::Date start, core::Date) override {
    ++daily_calls;
    {
      std::lock_guard lock(mu);
      daily_starts.push_back(start);
    }
    if (on_daily) on_daily(code);
    if (auto e = daily_errors.find(code); e != daily_errors.end()) throw market_data::Error(e->second);
    auto it = bars.find(code);
    if (it == bars.end()) return {};
    const core::PriceTable& t = it->second;
    market_data::Bars b;
    b.dates = t.dates;
    b.columns = {{"Open", t.Open}, {"High", t.High}, {"Low", t.Low}, {"Close", t.Close}, {"Volume", t.Volume}};
    return b;
  }

  market_data::Table listing(const std::string& market) override {
    ++listing_calls;
    {
      std::lock_guard lock(mu);
      ++listings_asked[market];
    }
    if (auto e = listing_errors.find(market); e != listing_errors.end()) throw market_data::Error(e->second);
    auto it = listings.find(market);
    if (it == listings.end()) throw market_data::Error(market + " 목록 없음");
    return it->second;
  }
};

struct KrxRow {
  std::string code, name, market, marcap;
};

inline market_data::Table krx_table(const std::vector<KrxRow>& rows) {
  market_data::Table t;
  t.columns = {"Code", "Name", "Market", "Marcap", "Stocks"};
  for (const auto& r : rows) t.rows.push_back({r.code, r.name, r.market, r.marcap, "1000"});
  return t;
}

inline market_data::Table us_table(const std::vector<std::pair<std::string, std::string>>& rows) {
  market_data::Table t;
  t.columns = {"Symbol", "Name", "MarketCap", "Industry"};
  for (const auto& [s, n] : rows) t.rows.push_back({s, n, "", ""});
  return t;
}

// A fake reader installed as the process's reader and a scratch program folder, for each test.
class ScreeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage::set_base_dir_for_tests(dir.path());
    market_data::set_reader(fake);
  }

  void write_theme_file(const std::string& text) { testsupport::write_file(dir / "관심업종.csv", text); }

  testsupport::TempDir dir;
  std::shared_ptr<FakeReader> fake = std::make_shared<FakeReader>();
};

// Weekdays from 2024-01-01: closes oscillate (period 20 bars, amplitude 5) around a line of slope
// `trend` from 100; the last close is scaled by `last_mult` on `last_volume` (other bars trade
// 1000). wave(n, 0.3, 1.03, 3000) is a breakout to a plain 매수검토; wave(n, 0, 1.0, 1200) a
// bounce that the blend lowers to 매수검토(주의); wave(n, 0, 0.9, 1200) a failed defence.
inline core::PriceTable wave(int n, double trend, double last_mult, double last_volume) {
  core::PriceTable t;
  core::Date d = core::make_date(2024, 1, 1);
  for (int i = 0; i < n; ++i, d += std::chrono::days{1}) {
    while (std::chrono::weekday{d} == std::chrono::Saturday || std::chrono::weekday{d} == std::chrono::Sunday)
      d += std::chrono::days{1};
    double c = 100 + trend * i + 5 * std::sin(2 * std::numbers::pi * i / 20);
    double v = 1000;
    if (i == n - 1) {
      c *= last_mult;
      v = last_volume;
    }
    double o = i ? t.Close.back() : c;
    t.push_back(d, o, std::max(o, c) * 1.005, std::min(o, c) * 0.995, c, v);
  }
  return t;
}

}  // namespace screening_test
