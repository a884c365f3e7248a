/*
 * Checks how yearly Korean financial figures become a record of formatted texts, paired in places
 * with rounded numbers. The first half builds summaries by hand and passes them with a year
 * straight to the conversion, so neither the clock nor a reader plays a part. The second half
 * installs a table reader and goes through the public calls, which parse text cells, take the
 * current year from today's date and add the capitalisation from the exchange listing. Expected
 * texts are compared whole, so a change of rounding, unit or wording shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "company/company_data.h"
#include "engine/price_data.h"
#include "tests/company/company_fixture.h"

namespace {

using companytest::TableReader;
using core::AnnualSummary;
using core::Fundamentals;

constexpr double X = core::NaN;  // an empty cell

// The order matters: summary() pairs its values with these names by position, and annual_table()
// lays out its cells in the same order.
const char* const kCols[] = {"매출액", "영업이익(발표기준)", "당기순이익",     "영업이익률", "순이익률", "ROE(%)",
                             "ROA(%)", "부채비율",           "현금배당수익률", "EPS(원)",    "PER(배)",  "PBR(배)"};

// One fiscal year of the summary: the figures the tests vary, the rest fixed.
struct Year {
  int year;
  // Tests fill these by position, so {2025, 1123, 12.344, 80} means revenue 1123, PER 12.344 and
  // debt 80. Reordering the fields would silently change what the cases mean.
  double revenue = 1000, per = 10, debt = 100;
};

// Builds one date and one value per column for each year, keeping all the columns as long as the
// date list. Years go in oldest first. The row array needs an entry for each name in kCols, since
// the loop indexes it by column number.
AnnualSummary summary(const std::vector<Year>& years) {
  AnnualSummary s;
  for (const char* c : kCols) s.columns.emplace_back(c, std::vector<double>{});
  for (const Year& y : years) {
    s.dates.push_back(core::make_date(y.year, 12, 31));
    const double row[] = {y.revenue, 120, 90, 12.0, 9.0, 11.26, 6.04, y.debt, 2.1, 4950, y.per, 1.234};
    for (size_t i = 0; i < s.columns.size(); ++i) s.columns[i].second.push_back(row[i]);
  }
  return s;
}

// The default capitalisation is a pair of empty optionals, which leaves out market value and share
// count.
std::optional<Fundamentals> kr(const AnnualSummary& s, int year = 2026,
                               std::pair<std::optional<double>, std::optional<double>> cap = {}) {
  return core::_kr_fundamentals_from(s, cap, year);
}

TEST(KrFundamentals, ForecastRowsOfTheCurrentYearAreSkipped) {
  auto s = summary({{2023, 800}, {2024, 900}, {2025, 1000}, {2026, 5000}});
  auto f = kr(s, 2026);
  ASSERT_TRUE(f);
  // This text names the year of the row used, so it shows directly which row was picked.
  EXPECT_EQ(f->기준, "2025년 연간 실적");
  EXPECT_EQ(f->매출액, "1,000억원");
  EXPECT_EQ(f->매출성장률, "+11.1%");  // 900 -> 1000, not 1000 -> 5000

  // A table of nothing but current-year rows uses them.
  auto only = kr(summary({{2026, 5000}}), 2026);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->기준, "2026년 연간 실적");
  EXPECT_EQ(only->매출액, "5,000억원");
  EXPECT_FALSE(only->매출성장률);  // one row: nothing to compare
}

TEST(KrFundamentals, EveryKeyInItsFormat) {
  // Revenue 1000 to 1123 gives the +12.3% below, and debt falling from the default 100 to 80 must
  // not raise a warning.
  AnnualSummary s = summary({{2024, 1000}, {2025, 1123, 12.344, 80}});
  auto f = kr(s, 2026, {4.2e14, 5919637922.0});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->시가총액, "420.0조원");
  EXPECT_EQ(f->발행주식수, "5,919,637,922주");
  EXPECT_EQ(f->매출액, "1,123억원");
  EXPECT_EQ(f->영업이익, "120억원");
  EXPECT_EQ(f->순이익, "90억원");
  EXPECT_EQ(f->EPS, "4,950원");
  EXPECT_EQ(f->PER, "12.34배");
  EXPECT_EQ(f->PER값, 12.34);  // 12.344 as the text shows it
  EXPECT_EQ(f->PBR, "1.23배");
  EXPECT_EQ(f->PBR값, 1.23);
  EXPECT_EQ(f->영업이익률, "12.0%");
  EXPECT_EQ(f->영업이익률값, 12.0);
  EXPECT_EQ(f->순이익률, "9.0%");
  // The fixed 11.26 rounds up to one decimal; the dividend yield below keeps two.
  EXPECT_EQ(f->ROE, "11.3%");
  EXPECT_EQ(f->ROA, "6.0%");
  EXPECT_EQ(f->부채비율, "80.0%");
  EXPECT_EQ(f->배당수익률, "2.10%");
  EXPECT_EQ(f->배당수익률값, 2.1);
  EXPECT_EQ(f->매출성장률, "+12.3%");
  EXPECT_EQ(f->매출성장률값, 12.3);
  EXPECT_FALSE(f->재무경고);
  EXPECT_FALSE(f->태그라인);
  EXPECT_FALSE(f->_52주범위);
  EXPECT_FALSE(f->섹터);
  EXPECT_FALSE(f->산업);
  EXPECT_TRUE(f->메타.empty());
}

TEST(KrFundamentals, MissingCellsAndCapitalisation) {
  AnnualSummary s = summary({{2024}, {2025}});
  // Blanks only the newest year, the row the record is built from. The three columns left alone
  // are the ones a record can't do without.
  for (auto& [name, col] : s.columns)
    if (name != "매출액" && name != "PER(배)" && name != "부채비율") col.back() = X;
  // Position 6 is ROA(%) in kCols. A column that is absent must read the same as one with an empty
  // cell.
  s.columns.erase(s.columns.begin() + 6);  // ROA(%) absent altogether
  auto f = kr(s, 2026, {0.0, std::nullopt});
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->시가총액);  // zero capitalisation
  EXPECT_FALSE(f->발행주식수);
  // A missing figure shows as a dash in the text, while its numeric twin stays empty so that it
  // can't be taken for zero.
  EXPECT_EQ(f->영업이익, "-");
  EXPECT_EQ(f->순이익, "-");
  EXPECT_EQ(f->EPS, "-");
  EXPECT_EQ(f->PBR, "-");
  EXPECT_FALSE(f->PBR값);
  EXPECT_EQ(f->영업이익률, "-");
  EXPECT_FALSE(f->영업이익률값);
  EXPECT_EQ(f->ROE, "-");
  EXPECT_EQ(f->ROA, "-");
  EXPECT_EQ(f->배당수익률, "-");
  EXPECT_FALSE(f->배당수익률값);

  // Without PER(배), 부채비율 or 매출액 there is no record.
  for (const char* need : {"PER(배)", "부채비율", "매출액"}) {
    // Built afresh each time round, so that just one required column is missing at a time.
    AnnualSummary t = summary({{2024}, {2025}});
    std::erase_if(t.columns, [&](const auto& c) { return c.first == need; });
    EXPECT_FALSE(kr(t)) << need;
  }
  EXPECT_FALSE(kr(AnnualSummary{}));
}

TEST(KrFundamentals, PerComparisonBands) {
  struct Case {
    std::vector<double> pers;  // oldest first; the last is the row used
    std::optional<std::string> text;
  };
  // The row used counts in its own mean: four times 9.7 plus 11.2 is 50, so the mean is 10.0 and
  // 11.2 lies 12% above it.
  const Case cases[] = {
      {{9.7, 9.7, 9.7, 9.7, 11.2}, "최근 5개년 평균 PER 10.0배 대비 +12% (평균보다 비쌈)"},
      {{9.8, 9.8, 9.8, 9.8, 10.8}, "최근 5개년 평균 PER 10.0배 대비 +8% (평균과 비슷한 수준)"},
      {{10.3, 10.3, 10.3, 10.3, 8.8}, "최근 5개년 평균 PER 10.0배 대비 -12% (평균보다 저평가)"},
      // Only the last five positive values count: the old 100 and the loss year drop out.
      {{100, 9.7, -5, 9.7, 9.7, 9.7, 11.2}, "최근 5개년 평균 PER 10.0배 대비 +12% (평균보다 비쌈)"},
      {{X, 9.7, X, 9.7, 9.7, 9.7, 11.2}, "최근 5개년 평균 PER 10.0배 대비 +12% (평균보다 비쌈)"},
      // Fewer than two positive values: no mean.
      {{-3, 12}, std::nullopt},
      {{12}, std::nullopt},
      // No PER in the row used: nothing to compare.
      {{10, 10, X}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Year> ys;
    for (size_t i = 0; i < c.pers.size(); ++i) ys.push_back({2018 + static_cast<int>(i), 1000, c.pers[i], 100});
    // 2030 is later than all the years built here, so no row is skipped as current.
    auto f = kr(summary(ys), 2030);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->PER비교, c.text) << ::testing::PrintToString(c.pers);
  }
}

TEST(KrFundamentals, DebtWarningAboveFifteenPercent) {
  struct Case {
    std::vector<double> debt;
    std::optional<std::string> warning;
  };
  // The rise is relative to the earlier value, not in percentage points: 90.4 to 150.6 is about
  // +67%. A zero base allows no ratio and gives no warning.
  const Case cases[] = {
      {{100, 114}, std::nullopt},
      {{100, 116}, "부채비율 전년 100%→116%로 상승 — 재무 부담 증가 추이"},
      {{100, X, 116}, "부채비율 전년 100%→116%로 상승 — 재무 부담 증가 추이"},  // last two present values
      {{0, 50}, std::nullopt},
      {{116}, std::nullopt},
      {{90.4, 150.6}, "부채비율 전년 90%→151%로 상승 — 재무 부담 증가 추이"},
  };
  for (const Case& c : cases) {
    std::vector<Year> ys;
    for (size_t i = 0; i < c.debt.size(); ++i) ys.push_back({2020 + static_cast<int>(i), 1000, 10, c.debt[i]});
    auto f = kr(summary(ys), 2030);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->재무경고, c.warning) << ::testing::PrintToString(c.debt);
  }
}

TEST(KrFundamentals, RevenueGrowth) {
  struct Case {
    std::vector<double> revenue;
    std::optional<std::string> growth;
    std::optional<double> shown;
  };
  // Growth compares the last two present values and needs a positive base: 800 to 1000 across an
  // empty year is +25.0%.
  const Case cases[] = {
      {{1000, 1123}, "+12.3%", 12.3},          {{1000, 960}, "-4.0%", -4.0},
      {{0, 500}, std::nullopt, std::nullopt},  {{-10, 500}, std::nullopt, std::nullopt},
      {{1000, X}, std::nullopt, std::nullopt}, {{800, X, 1000}, "+25.0%", 25.0},
      {{1000, 999.6}, "-0.0%", -0.0},  // rounds to zero: no shrinking revenue for the rules
  };
  for (const Case& c : cases) {
    std::vector<Year> ys;
    for (size_t i = 0; i < c.revenue.size(); ++i) ys.push_back({2020 + static_cast<int>(i), c.revenue[i], 10, 100});
    auto f = kr(summary(ys), 2030);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->매출성장률, c.growth) << ::testing::PrintToString(c.revenue);
    // -0.0 equals 0.0 in this comparison, so only the text check above pins the sign.
    EXPECT_EQ(f->매출성장률값, c.shown) << ::testing::PrintToString(c.revenue);
  }
}

// ---------------------------------------------------------------- through the reader

market_data::Table annual_table(const std::vector<std::vector<std::string>>& rows) {
  // Cells are text here, unlike in summary(). Rows may stop before the Estimate cell, as the past
  // years below do.
  market_data::Table t;
  t.columns = {"Date"};
  for (const char* c : kCols) t.columns.push_back(c);
  t.columns.push_back("Estimate");
  t.rows = rows;
  return t;
}

market_data::Table krx_listing() {
  market_data::Table t;
  t.columns = {"Code", "Name", "Market", "Marcap", "Stocks"};
  t.rows = {{"005930", "삼성전자", "KOSPI", "426213930384000", "5919637922"},
            {"000660", "SK하이닉스", "KOSPI", "", ""}};
  return t;
}

class KrThroughReader : public companytest::CompanyTest {
 protected:
  // The base set-up has to be called explicitly, since this override replaces it. The fixture
  // keeps its own pointer to the reader, so tests can fill the tables after it is installed.
  void SetUp() override {
    CompanyTest::SetUp();
    reader = std::make_shared<TableReader>();
    market_data::set_reader(reader);
  }
  std::shared_ptr<TableReader> reader;
};

TEST_F(KrThroughReader, RecordFromTheSummaryAndTheListing) {
  // The public call takes no year, so the rows are dated relative to today to keep the last one in
  // the current year.
  const int year = static_cast<int>(std::chrono::year_month_day{core::today_local()}.year());
  auto y = [&](int back) { return std::to_string(year - back) + "-12-31"; };
  reader->annual["005930"] = annual_table({
      {y(2), "2,589,355", "65,670", "154,873", "2.54", "5.98", "4.15", "3.43", "25.36", "2.6", "2131", "33.97", "1.52"},
      {y(1), "3008709", "327260", "344514", "10.88", "11.45", "9.03", "7.52", "27.93", "1.9", "4950", "10.75", "1.1"},
      {y(0), "3300000", "", "", "", "", "", "", "", "", "", "", "", "Y"},
  });
  reader->listings["KRX"] = krx_listing();

  auto f = core::get_company_fundamentals(core::StockCode("005930"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->기준, std::to_string(year - 1) + "년 연간 실적");
  EXPECT_EQ(f->시가총액, "426.2조원");
  EXPECT_EQ(f->발행주식수, "5,919,637,922주");
  // Revenue is in units of 억, and 10,000억 make 1조: 3008709 becomes 300.9조.
  EXPECT_EQ(f->매출액, "300.9조원");
  EXPECT_EQ(f->EPS, "4,950원");
  EXPECT_EQ(f->PER, "10.75배");
  EXPECT_EQ(f->매출성장률, "+16.2%");
  // The mean of 33.97 and 10.75 is 22.36, and 10.75 lies 52% below it.
  EXPECT_EQ(f->PER비교, "최근 5개년 평균 PER 22.4배 대비 -52% (평균보다 저평가)");
  EXPECT_FALSE(f->재무경고);  // 25.36 -> 27.93 is +10 %

  // A code the listing has without figures gets no capitalisation.
  reader->annual["000660"] = reader->annual["005930"];
  // The annual table is copied from the other code, so the record exists and only the listing's
  // blank cells can leave these two fields empty.
  auto g = core::get_company_fundamentals(core::StockCode("000660"));
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->시가총액);
  EXPECT_FALSE(g->발행주식수);
}

// Each kind of failure must come back as an empty result, not as an exception reaching the caller.
TEST_F(KrThroughReader, ReaderFailuresGiveNothing) {
  reader->listings["KRX"] = krx_listing();
  EXPECT_FALSE(core::get_company_fundamentals(core::StockCode("005930")));  // the reader throws
  reader->annual["005930"] = annual_table({});
  EXPECT_FALSE(core::get_company_fundamentals(core::StockCode("005930")));  // empty table
  reader->annual["005930"] = annual_table({{"31.12.2025", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1", "1"}});
  EXPECT_FALSE(core::get_company_fundamentals(core::StockCode("005930")));  // a date it cannot read
}

TEST_F(KrThroughReader, MarketCapCacheKeepsTheFirstGoodListing) {
  int fail = 1;
  // Throws on the first call only. The reader counts a call before running this hook, so the
  // failed read is included in listing_calls.
  reader->on_listing = [&] {
    if (fail-- > 0) throw market_data::Error("네트워크 오류");
  };
  reader->listings["KRX"] = krx_listing();

  auto miss = core::get_market_cap_krx("005930");
  EXPECT_FALSE(miss.first);
  EXPECT_FALSE(miss.second);
  EXPECT_EQ(reader->listing_calls, 1);

  auto hit = core::get_market_cap_krx("005930");  // the failed read is tried again
  EXPECT_EQ(hit.first, 426213930384000.0);
  EXPECT_EQ(hit.second, 5919637922.0);
  EXPECT_EQ(reader->listing_calls, 2);

  // A code absent from a good listing is an answer, not a failure, so it must not cause another
  // read.
  auto unknown = core::get_market_cap_krx("123456");
  EXPECT_FALSE(unknown.first);
  EXPECT_FALSE(unknown.second);
  auto empty = core::get_market_cap_krx("000660");
  EXPECT_FALSE(empty.first);
  EXPECT_EQ(reader->listing_calls, 2);  // answered from the cache
}

}  // namespace
