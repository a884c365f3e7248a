// The two rankings over a scripted market-data reader, and end to end on the sample market.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "engine/price_data.h"
#include "etf/etf_analysis.h"
#include "market_data/live_source.h"
#include "market_data/reader.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "sample_market/server.h"
#include "tests/support/test_support.h"

namespace {

using etf_analysis::RankingEntry;

// Daily closes per ticker; a ticker it does not know gives no bars, one listed in `failing`
// throws. Safe on many threads; records how many reads ran at once.
class ScriptedReader : public market_data::Reader {
 public:
  // Closes run from oldest to newest. The reads look this map and `failing` up without the lock,
  // so a test has to fill both before it starts a ranking.
  std::map<std::string, std::vector<double>> closes;
  std::set<std::string> failing;
  market_data::Table etf_listing;
  bool listing_fails = false;
  // When set, every read waits until this many reads are inside at once (or the wait gives up).
  size_t hold_until = 0;

  std::string name() const override { return "scripted"; }

  // A read goes through two stages: it is first counted, and perhaps held, under the lock, and
  // then answered from the script with the lock released. The start date is ignored, so the length
  // of a scripted series alone decides how many bars come back.
  market_data::Bars daily(const std::string& code, core::Date, core::Date end) override {
    {
      std::unique_lock lock(mu_);
      ++inside_;
      peak_ = std::max(peak_, inside_);
      cv_.notify_all();
      // The wait gives up `mu_` while it sleeps, which is what lets further reads come in and
      // raise `inside_` to the wanted number.
      if (hold_until) {
        // A guard against a pool with too few threads: give up rather than hang the test.
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return reached_ || inside_ >= hold_until; }))
          timed_out_ = true;
        // Stays set from here on. A waiter that wakes after others have left would find `inside_`
        // too low again, and the last reads of a run may be fewer than `hold_until`; both pass
        // because of this flag. It is set after a timeout too, so later reads don't wait 20
        // seconds each.
        reached_ = true;
      }
      --inside_;
    }
    if (failing.count(code)) throw market_data::Error("시세 조회 실패: " + code);
    market_data::Bars b;
    auto it = closes.find(code);
    if (it == closes.end()) return b;
    const auto& c = it->second;
    // One bar per calendar day, the last on `end`: with three closes, the first bar falls on end
    // minus 2 days and the third on `end` itself.
    for (size_t i = 0; i < c.size(); ++i) b.dates.push_back(end - std::chrono::days(c.size() - 1 - i));
    // The four price columns are copies of the closes, so a NaN close is NaN in all of them.
    b.columns = {{"Open", c}, {"High", c}, {"Low", c}, {"Close", c}, {"Volume", std::vector<double>(c.size(), 1000)}};
    return b;
  }

  market_data::Table listing(const std::string& market) override {
    if (listing_fails) throw market_data::Error("국내 ETF 목록을 가져오지 못했습니다");
    if (market != "ETF/KR") throw market_data::Error("목록 없음: " + market);
    return etf_listing;
  }

  size_t peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }
  bool timed_out() {
    std::lock_guard lock(mu_);
    return timed_out_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t inside_ = 0, peak_ = 0;
  bool reached_ = false, timed_out_ = false;
};

// Evenly spaced values with both ends included: ramp(3, 10, 20) gives 10, 15, 20. A single value
// is `last`, since the formula would divide by n - 1 = 0.
std::vector<double> ramp(size_t n, double first, double last) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = n == 1 ? last : first + (last - first) * static_cast<double>(i) / static_cast<double>(n - 1);
  return v;
}

class Rankings : public ::testing::Test {
 protected:
  // The reader and the base folder are process-wide. GoogleTest builds a new fixture for each
  // test, so replacing both here keeps one test's script or candidate file from reaching the next.
  void SetUp() override {
    reader_ = std::make_shared<ScriptedReader>();
    market_data::set_reader(reader_);
    storage::set_base_dir_for_tests(dir_.path());
  }
  // Writes into the folder that SetUp made the base. A second call in the same test replaces the
  // list, which the column order case relies on.
  void candidates(const std::string& csv) { testsupport::write_file(dir_ / "해외ETF후보.csv", csv); }

  testsupport::TempDir dir_;
  std::shared_ptr<ScriptedReader> reader_;
};

// Six rows go in; the empty rate and "N/A" can't be ranked, so four come out.
TEST_F(Rankings, DomesticByEarningRateLeavingOutRowsWithoutOne) {
  reader_->etf_listing.columns = {"Symbol", "Name", "Category", "Price", "EarningRate", "MarCap"};
  reader_->etf_listing.rows = {
      {"069500", "KODEX 200", "1", "35100", "10.5", "53734"},
      {"114800", "KODEX 인버스", "3", "4505", "", "9000"},  // no EarningRate
      {"371460", "TIGER 차이나전기차SOLACTIVE", "4", "19470", "N/A", "21892"},
      {"252670", "KODEX 200선물인버스2X", "3", "2300", "-3.25", "15000"},
      {"122630", "KODEX 레버리지", "3", "18100", "25", "23000"},
      {"0126Z0", "샘플 ETF", "2", "10000", "10.5", "100"},
  };
  const auto all = etf_analysis::get_domestic_top(50);  // fewer usable rows than n: all of them
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].code, "122630");
  EXPECT_EQ(all[0].name, "KODEX 레버리지");
  EXPECT_EQ(all[0].price, 18100);
  EXPECT_EQ(all[0].return_pct, 25);
  // Both rows have a rate of 10.5. The order of equal rates is left open, so the two are compared
  // as a set.
  EXPECT_EQ(std::set<std::string>({all[1].code, all[2].code}), std::set<std::string>({"069500", "0126Z0"}));
  EXPECT_EQ(all[3].code, "252670");
  EXPECT_EQ(all[3].return_pct, -3.25);

  const auto top1 = etf_analysis::get_domestic_top(1);
  ASSERT_EQ(top1.size(), 1u);
  EXPECT_EQ(top1[0].code, "122630");
  EXPECT_TRUE(etf_analysis::get_domestic_top(0).empty());
}

// Two ways to fail: the reader's own error comes through to the caller, and a listing that reads
// well but has no EarningRate column is an error too, not an empty ranking.
TEST_F(Rankings, DomesticFailsWhenTheListingCannotBeReadOrLacksAColumn) {
  reader_->listing_fails = true;
  EXPECT_THROW(etf_analysis::get_domestic_top(), market_data::Error);
  reader_->listing_fails = false;
  reader_->etf_listing.columns = {"Symbol", "Name", "Price"};
  reader_->etf_listing.rows = {{"069500", "KODEX 200", "35100"}};
  EXPECT_THROW(etf_analysis::get_domestic_top(), std::runtime_error);
}

TEST_F(Rankings, OneOverseasCandidate) {
  // From 400 to 500 is (500 / 400 - 1) * 100 = 25 %. The next two series lie on either side of the
  // 60-row minimum.
  reader_->closes["SPY"] = ramp(250, 400, 500);
  reader_->closes["NEW59"] = ramp(59, 10, 20);
  reader_->closes["NEW60"] = ramp(60, 10, 20);
  // A first close of 0 would be the divisor of the return, so this fund has to drop out although
  // it has 100 rows.
  reader_->closes["ZERO"] = ramp(100, 0, 5);
  auto gap = ramp(100, 50, 75);
  // With both ends blank, 98 closes are left, at indexes 1 to 98, still enough to be ranked.
  gap[0] = core::NaN;  // the first day's close missing
  gap[99] = core::NaN;
  reader_->closes["GAP"] = gap;

  const auto spy = etf_analysis::_overseas_one("SPY", "SPDR S&P 500 ETF Trust");
  ASSERT_TRUE(spy);
  EXPECT_EQ(spy->code, "SPY");
  EXPECT_EQ(spy->name, "SPDR S&P 500 ETF Trust");
  EXPECT_EQ(spy->price, 500);
  EXPECT_DOUBLE_EQ(spy->return_pct, 25);

  EXPECT_FALSE(etf_analysis::_overseas_one("NEW59", "59 trading days")) << "fewer than 60 rows are not ranked";
  const auto sixty = etf_analysis::_overseas_one("NEW60", "60 trading days");
  ASSERT_TRUE(sixty);
  EXPECT_DOUBLE_EQ(sixty->return_pct, 100);
  EXPECT_FALSE(etf_analysis::_overseas_one("ZERO", "first close 0"));
  EXPECT_FALSE(etf_analysis::_overseas_one("NOPE", "unknown"));

  // Missing closes at either end: the first and last closes there are.
  const auto g = etf_analysis::_overseas_one("GAP", "gaps");
  ASSERT_TRUE(g);
  EXPECT_FALSE(std::isnan(g->return_pct));
  EXPECT_DOUBLE_EQ(g->price, gap[98]);
  // About 74.75 / 50.25, a return of 48.74 %, where the full ramp from 50 to 75 would give 50 %.
  // The two results differ enough to show which closes were used.
  EXPECT_DOUBLE_EQ(g->return_pct, (gap[98] / gap[1] - 1) * 100);
}

// One file holds the awkward shapes together: a byte order mark, CRLF line ends, blanks around
// fields, a comma inside quotes, a row with a name but no ticker, which is dropped, and a row with
// a ticker but no name, which stays with an empty name.
TEST_F(Rankings, CandidateFileInFileOrderTrimmedWithoutEmptyTickers) {
  candidates(
      "\xEF\xBB\xBF티커,이름\r\n SPY , SPDR S&P 500 ETF Trust \r\n,이름만\r\nQQQ,\"Invesco QQQ Trust, Series "
      "1\"\r\nIWM\r\n");
  EXPECT_EQ(etf_analysis::_load_overseas_candidates(),
            (std::vector<std::pair<std::string, std::string>>{
                {"SPY", "SPDR S&P 500 ETF Trust"}, {"QQQ", "Invesco QQQ Trust, Series 1"}, {"IWM", ""}}));
  candidates("이름,티커\nInvesco QQQ Trust,QQQ\n");  // no BOM, other column order
  EXPECT_EQ(etf_analysis::_load_overseas_candidates(),
            (std::vector<std::pair<std::string, std::string>>{{"QQQ", "Invesco QQQ Trust"}}));
}

TEST_F(Rankings, CandidateFileMissingOrWithoutTickersFailsTheRanking) {
  // Nothing has been written to this test's folder yet, so this is the missing file; the second
  // list further down has rows but not the expected headings.
  EXPECT_THROW(etf_analysis::_load_overseas_candidates(), std::runtime_error);
  EXPECT_THROW(etf_analysis::screen_overseas_top(), std::runtime_error);
  candidates("symbol,name\nSPY,SPDR\n");
  EXPECT_THROW(etf_analysis::screen_overseas_top(), std::runtime_error);
}

// Of 40 candidates, the four ending in 3 throw and the four ending in 7 are too short, which
// leaves 32 to rank. Failed and short ones still count as done, so the progress has to reach 40.
TEST_F(Rankings, OverseasRankingRunsFifteenAtOnceAndReportsEveryCandidateOnTheCallingThread) {
  std::string csv = "티커,이름\n";
  for (int i = 0; i < 40; ++i) {
    const std::string t = "T" + std::to_string(i);
    csv += t + ",Fund " + std::to_string(i) + "\n";
    if (i % 10 == 3) {
      reader_->failing.insert(t);
    } else if (i % 10 == 7) {
      reader_->closes[t] = ramp(30, 10, 30);  // too short
    } else {
      reader_->closes[t] = ramp(120, 100, 100 + i);  // return i %
    }
  }
  candidates(csv);
  // Holds the first reads until a full pool is inside, so the peak doesn't depend on how fast
  // single reads finish.
  reader_->hold_until = etf_analysis::OVERSEAS_POOL_SIZE;

  const auto caller = std::this_thread::get_id();
  // The callback fills these without a lock, which rests on the calls coming one after another on
  // the thread that waits for the ranking.
  std::vector<size_t> finished;
  std::vector<size_t> found;
  bool other_thread = false, wrong_total = false;
  const auto top =
      etf_analysis::screen_overseas_top(10, [&](size_t done, size_t total, const std::vector<RankingEntry>& so_far) {
        other_thread |= std::this_thread::get_id() != caller;
        wrong_total |= total != 40;
        finished.push_back(done);
        found.push_back(so_far.size());
      });
  EXPECT_FALSE(reader_->timed_out()) << "fewer than 15 reads ever ran at once";
  EXPECT_EQ(reader_->peak(), etf_analysis::OVERSEAS_POOL_SIZE);
  EXPECT_FALSE(other_thread);
  EXPECT_FALSE(wrong_total);
  ASSERT_EQ(finished.size(), 40u);
  for (size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], i + 1);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  // `so_far` holds all the results found up to then and isn't cut to the 10 asked for.
  EXPECT_EQ(found.back(), 32u);  // 4 failed, 4 too short

  ASSERT_EQ(top.size(), 10u);
  // T37 is missing as too short and T33 as failed, so the ten best reach down to T28.
  const char* want[] = {"T39", "T38", "T36", "T35", "T34", "T32", "T31", "T30", "T29", "T28"};
  for (size_t i = 0; i < top.size(); ++i) {
    EXPECT_EQ(top[i].code, want[i]);
    EXPECT_EQ(top[i].name, "Fund " + top[i].code.substr(1));
  }
  EXPECT_NEAR(top[0].return_pct, 39, 1e-9);
}

TEST_F(Rankings, AProgressCallbackThatThrowsEndsTheRankingAfterTheRunningReads) {
  std::string csv = "티커,이름\n";
  for (int i = 0; i < 100; ++i) {
    csv += "T" + std::to_string(i) + ",F\n";
    reader_->closes["T" + std::to_string(i)] = ramp(80, 10, 11);
  }
  candidates(csv);
  int calls = 0;
  EXPECT_THROW(etf_analysis::screen_overseas_top(50,
                                                 [&](size_t, size_t, const std::vector<RankingEntry>&) {
                                                   if (++calls == 3) throw std::runtime_error("중지");
                                                 }),
               std::runtime_error);
  // The exception from the third call reaches the caller, and no further progress is reported
  // after it.
  EXPECT_EQ(calls, 3);
}

// A file with the right headings and no rows is a valid, empty list, unlike a missing file or
// wrong headings, which throw.
TEST_F(Rankings, AnEmptyCandidateListGivesAnEmptyRanking) {
  candidates("티커,이름\n");
  int calls = 0;
  EXPECT_TRUE(etf_analysis::screen_overseas_top(50, [&](size_t, size_t, const std::vector<RankingEntry>&) {
                ++calls;
              }).empty());
  EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------- the sample market

TEST(RankingsOnSampleMarket, DomesticAndOverseasFromTheShippedCandidates) {
  // The market has to be running before its address is handed to the sources. The reader and base
  // folder set below also replace those left by the fixture tests above.
  sample_market::SampleMarket market;
  market.start();
  sources::point_all_at(market.address());
  market_data::set_reader(market_data::make_live_reader());
  storage::set_base_dir_for_tests({});  // the shipped candidate file beside the test program

  const auto domestic = etf_analysis::get_domestic_top(50);
  ASSERT_EQ(domestic.size(), 50u);
  for (size_t i = 0; i < domestic.size(); ++i) {
    const auto* in = market.world().find(domestic[i].code);
    ASSERT_TRUE(in) << domestic[i].code;
    EXPECT_EQ(in->kind, sample_market::Kind::KrEtf);
    EXPECT_EQ(in->name, domestic[i].name);
    EXPECT_GT(domestic[i].price, 0);
    if (i > 0) {
      EXPECT_GE(domestic[i - 1].return_pct, domestic[i].return_pct);
    }
  }

  const auto candidates = etf_analysis::_load_overseas_candidates();
  // Guards against reading a leftover short list instead of the shipped one.
  ASSERT_GT(candidates.size(), 300u);
  EXPECT_EQ(candidates.front().first, "SPY");
  size_t calls = 0;
  const auto overseas =
      etf_analysis::screen_overseas_top(50, [&](size_t done, size_t total, const std::vector<RankingEntry>&) {
        ++calls;
        EXPECT_EQ(done, calls);
        EXPECT_EQ(total, candidates.size());
      });
  EXPECT_EQ(calls, candidates.size());
  // The sample market trades 30 of the candidates; the others have no prices and are left out.
  size_t traded = 0;
  for (const auto& [ticker, name] : candidates) {
    const auto* in = market.world().find(ticker);
    if (in && in->kind == sample_market::Kind::UsEtf) ++traded;
  }
  ASSERT_GT(traded, 0u);
  // Holds as long as each candidate the sample market trades has enough history to be ranked.
  EXPECT_EQ(overseas.size(), std::min<size_t>(50, traded));
  for (size_t i = 0; i < overseas.size(); ++i) {
    const auto* in = market.world().find(overseas[i].code);
    ASSERT_TRUE(in) << overseas[i].code;
    // Works price and return out again from bars fetched outside the ranking, over the same number
    // of years, so the ranking isn't checked against itself.
    const auto bars = core::fetch_daily(overseas[i].code, etf_analysis::RETURN_PERIOD_YEARS);
    ASSERT_GE(bars.size(), 60u);
    std::vector<double> closes;
    for (double c : bars.Close)
      if (!std::isnan(c)) closes.push_back(c);
    ASSERT_FALSE(closes.empty());
    EXPECT_DOUBLE_EQ(overseas[i].price, closes.back());
    EXPECT_NEAR(overseas[i].return_pct, (closes.back() / closes.front() - 1) * 100, 1e-9);
    if (i > 0) {
      EXPECT_GE(overseas[i - 1].return_pct, overseas[i].return_pct);
    }
  }
}

}  // namespace
