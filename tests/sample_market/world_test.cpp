/*
 * Builds markets from a fixed date and seed and checks what can be read from them, so no result
 * depends on the clock. Most tests look up an instrument with find and read its bars through
 * daily, last_bars or quote_at, which must agree with one another. The other checks cover listing
 * counts, ISIN check digits and the KRX ranking, which is derived from the same World. Exact
 * prices are not pinned, only rules such as order, ticks and repeatability.
 */
#include "sample_market/world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "sample_market/listings.h"

using namespace sample_market;
using namespace std::chrono;

namespace {

// Sets just the date and the seed; the other options keep their defaults, so two worlds made here
// differ only in these two.
WorldOptions on(core::Date today, std::uint64_t seed = DEFAULT_SEED) {
  WorldOptions o;
  o.today = today;
  o.seed = seed;
  return o;
}

// Doubles are compared exactly because bars must be reproduced, not approximated. The halted and
// nulls marks count too, so a gap that moved to another day is a difference.
bool same(const Bar& a, const Bar& b) {
  return a.date == b.date && a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
         a.volume == b.volume && a.halted == b.halted && a.nulls == b.nulls;
}

}  // namespace

TEST(World, SameSeedSameBarsOtherSeedOtherBars) {
  const core::Date day = core::make_date(2026, 12, 18);
  // Two separate worlds with equal options show that the bars follow from the options alone; the
  // third changes only the seed.
  World a(on(day)), b(on(day)), c(on(day, 99));
  for (const char* code : {"005930", "990001", "069500", "AAPL", "ZXAAA", "SPY"}) {
    SCOPED_TRACE(code);
    const auto x = a.daily(*a.find(code)), y = b.daily(*b.find(code)), z = c.daily(*c.find(code));
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) ASSERT_TRUE(same(x[i], y[i])) << i;
    size_t differ = 0;
    for (size_t i = 0; i < std::min(x.size(), z.size()); ++i) differ += x[i].close != z[i].close;
    // Other seeds may still give the same close on some days, so only more than half of the common
    // rows must differ.
    EXPECT_GT(differ, x.size() / 2);
  }
}

// A listing of one day and a long chart read the same bars: the last n bars never depend on n.
TEST(World, LastBarsAgreeWithTheFullHistory) {
  World w(on(core::make_date(2026, 12, 18)));
  std::vector<std::string> codes = {"005930", "373220", "000660", "990001", "069500", "980001", "AAPL", "BRK.B", "SPY"};
  // Adds the first KONEX listing the world holds, so that market is covered without fixing a code
  // here.
  for (const auto& in : w.instruments())
    if (in.market == "KONEX") {
      codes.push_back(in.code);
      break;
    }
  for (const auto& code : codes) {
    SCOPED_TRACE(code);
    const Instrument& in = *w.find(code);
    const auto all = w.daily(in);
    for (size_t n : {1u, 2u, 30u, 300u}) {
      const auto tail = w.last_bars(in, n);
      // A listing with fewer than n bars returns its whole history, without padding.
      ASSERT_EQ(tail.size(), std::min(n, all.size()));
      // The tail is aligned at its end: with 3000 bars and n = 30, tail[0] must equal all[2970].
      for (size_t i = 0; i < tail.size(); ++i) EXPECT_TRUE(same(tail[i], all[all.size() - tail.size() + i])) << n;
    }
    // The quote is taken five bars back, so its previous close must come from the sixth-last bar
    // and not from the newest data.
    const auto q = w.quote_at(in, all[all.size() - 5].date);
    ASSERT_TRUE(q);
    EXPECT_TRUE(same(q->bar, all[all.size() - 5]));
    EXPECT_EQ(q->prev_close, all[all.size() - 6].close);
  }
}

TEST(World, BarsAreWellFormedAndCoverThirteenYears) {
  // A Monday after a Friday holiday-free week; Christmas falls on a Friday that year.
  const core::Date today = core::make_date(2026, 12, 28);
  World w(on(today));
  for (const char* code : {"005930", "069500", "990002", "AAPL", "ZYAAB", "QQQ"}) {
    SCOPED_TRACE(code);
    const auto bars = w.daily(*w.find(code));
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.back().date, today);
    // 13 * 365.25 is 4748.25, cut to 4748 days; the first bar must be at least that old.
    EXPECT_LE(bars.front().date, today - days{static_cast<int>(13 * 365.25)});
    for (size_t i = 0; i < bars.size(); ++i) {
      const Bar& b = bars[i];
      const weekday wd{b.date};
      ASSERT_NE(wd, Saturday);
      ASSERT_NE(wd, Sunday);
      const year_month_day ymd{b.date};
      ASSERT_FALSE(ymd.month() == December && ymd.day() == day{25}) << core::iso_date(b.date);
      ASSERT_FALSE(ymd.month() == January && ymd.day() == day{1}) << core::iso_date(b.date);
      if (i) {
        // Strictly increasing dates also rule out a repeated day.
        ASSERT_LT(bars[i - 1].date, b.date);
      }
      ASSERT_GT(b.low, 0);
      ASSERT_LE(b.low, std::min(b.open, b.close));
      ASSERT_GE(b.high, std::max(b.open, b.close));
      // Zero volume is allowed because halted days trade nothing. No bar is exempt from the price
      // checks above.
      ASSERT_GE(b.volume, 0);
    }
  }
  // The US calendar closes on Independence Day, the Korean one on Liberation Day.
  auto has = [&](const char* code, core::Date d) { return w.is_trading_day(w.find(code)->kind, d); };
  // The dates in these checks are all weekdays, so a closed market comes from the holiday and not
  // from a weekend.
  EXPECT_FALSE(has("AAPL", core::make_date(2025, 7, 4)));
  EXPECT_TRUE(has("005930", core::make_date(2025, 7, 4)));
  EXPECT_FALSE(has("005930", core::make_date(2025, 8, 15)));
  EXPECT_TRUE(has("AAPL", core::make_date(2025, 8, 15)));
  EXPECT_FALSE(has("AAPL", core::make_date(2025, 11, 27)));  // Thanksgiving
}

TEST(World, KoreanPricesSitOnTheExchangeTicks) {
  World w(on(core::make_date(2026, 12, 18)));
  for (const char* code : {"005930", "207940", "990003", "069500"}) {
    const Instrument& in = *w.find(code);
    for (const auto& b : w.last_bars(in, 400)) {
      for (double p : {b.open, b.high, b.low, b.close}) {
        const double tick = krx_tick(p, in.kind == Kind::KrEtf);
        // A price just above a band's lower edge may sit on the finer tick of the band below.
        const double finer = krx_tick(p - tick, in.kind == Kind::KrEtf);
        // Example: if the tick is 50 from 20,000 up and 10 below, 20,010 is no multiple of 50, but
        // 20,010 - 50 lies in the lower band and 20,010 is a multiple of 10.
        ASSERT_TRUE(std::fmod(p, tick) == 0 || std::fmod(p, finer) == 0) << code << " " << p;
      }
    }
  }
}

TEST(World, HaltsAndYahooGapsAppear) {
  World w(on(core::make_date(2026, 12, 18)));
  size_t halted = 0;
  for (const auto& b : w.daily(*w.find("035720"))) {
    if (!b.halted) continue;
    ++halted;
    EXPECT_EQ(b.volume, 0);
    EXPECT_EQ(b.open, b.close);
    EXPECT_EQ(b.low, b.close);
  }
  // Without this the loop would pass even if no day were halted.
  EXPECT_GE(halted, 1u);
  int null_rows = 0, null_closes = 0;
  for (const auto& b : w.daily(*w.find("AAPL"))) {
    null_rows += b.nulls == 1;
    null_closes += b.nulls == 2;
  }
  EXPECT_EQ(null_rows, 1);
  EXPECT_EQ(null_closes, 1);
}

TEST(World, ListingsHaveRealisticSizesAndNoClashes) {
  World w(on(core::make_date(2026, 12, 18)));
  std::map<std::string, int> count;
  std::set<std::string> names;
  int letter_codes = 0;
  for (const auto& in : w.instruments()) {
    const bool kr = in.kind == Kind::KrShare;
    // The kind is part of the key because Korean and US funds share the market name "ETF"; they
    // end up under "ETF ETF" and "USETF ETF".
    count[(kr ? "KR " : in.kind == Kind::KrEtf ? "ETF " : in.kind == Kind::UsEtf ? "USETF " : "US ") + in.market]++;
    if (in.sp500) count["S&P500"]++;
    if (kr) {
      ASSERT_EQ(in.code.size(), 6u);
      letter_codes += in.code.find_first_not_of("0123456789") != std::string::npos;
    }
    if (in.kind == Kind::KrShare || in.kind == Kind::KrEtf) {
      EXPECT_TRUE(names.insert(in.name).second) << in.name;
    }
    if (!in.named) {
      // Generated listings must start with 99, 98 or Z, which keeps them apart from the named
      // ones.
      EXPECT_TRUE(in.code.rfind("99", 0) == 0 || in.code.rfind("98", 0) == 0 || in.code.rfind("Z", 0) == 0) << in.code;
    }
  }
  EXPECT_EQ(count["KR KOSPI"], 948);
  EXPECT_EQ(count["KR KOSDAQ"] + count["KR KOSDAQ GLOBAL"], 1742);
  EXPECT_GT(count["KR KOSDAQ GLOBAL"], 0);
  EXPECT_EQ(count["KR KONEX"], 110);
  EXPECT_EQ(count["ETF ETF"], 900);
  EXPECT_EQ(count["US NASDAQ"], 3000);
  EXPECT_EQ(count["US NYSE"], 2000);
  EXPECT_EQ(count["US AMEX"], 300);
  EXPECT_EQ(count["USETF ETF"], 30);
  EXPECT_EQ(count["S&P500"], 503);
  EXPECT_GE(letter_codes, 50);
  ASSERT_NE(w.find("005930"), nullptr);
  EXPECT_EQ(w.find("005930")->name, "삼성전자");
  EXPECT_EQ(w.find("069500")->name, "KODEX 200");
  EXPECT_EQ(w.find("BRK-B"), nullptr);  // the world keeps the dot form
  EXPECT_NE(w.find("BRK.B"), nullptr);
}

TEST(World, Isin) {
  // Real ISINs: the check digit is the Luhn digit of the letters-as-numbers string.
  EXPECT_EQ(listings::isin("005930"), "KR7005930003");
  // Worked digits: K = 20 and R = 27 give 2027 7 000660 00; doubling every second digit from the
  // right and adding the digits gives 29, so the check digit is 1.
  EXPECT_EQ(listings::isin("000660"), "KR7000660001");
  EXPECT_EQ(listings::isin("086520"), "KR7086520004");
  // A letter inside the code becomes two digits (Z = 35), which shifts the doubling for everything
  // to its left.
  EXPECT_EQ(listings::isin("0126Z0"), "KR70126Z0002");
}

TEST(World, KrxRankingIsByMarketValue) {
  World w(on(core::make_date(2026, 12, 18)));
  const auto rows = listings::krx(w, core::make_date(2026, 12, 19));  // a Saturday: Friday's values
  // 948 KOSPI, 1742 KOSDAQ and 110 KONEX shares make 2800, so the funds are left out.
  ASSERT_EQ(rows.size(), 2800u);
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_GE(rows[i - 1].market_value, rows[i].market_value);
  EXPECT_EQ(rows.front().quote.bar.date, core::make_date(2026, 12, 18));
}
