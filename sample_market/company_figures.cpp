/*
 * Generates financial statements for sample companies without storing any. params_of() draws a
 * company's basic traits from a generator seeded by the world seed and its code, figures_of()
 * turns them into a full set of figures for one period, and wisereport() and naver_main() lay
 * those out as rows with one cell per period. Both tables go through the same two functions, so
 * they agree on a figure for the same period. Results hang on world.today(), which sets the market
 * value, the split between reported and estimated periods, and the growth baseline.
 */
#include "sample_market/company_figures.h"

#include <cmath>
#include <limits>

namespace sample_market::figures {

namespace {

using namespace std::chrono;

// A value that exists but has no meaning, such as a PER on a loss; an empty cell is std::nullopt
// instead.
constexpr double NA = std::numeric_limits<double>::quiet_NaN();

// growth, margin, margin_trend, debt_jump and payout are fractions (0.1 is 10%), debt is a
// percentage of equity, turnover is yearly revenue over assets, and par is won per share.
struct Params {
  double revenue_last = 0;  // 억원, last full year
  double growth = 0, margin = 0, margin_trend = 0, debt = 0, debt_jump = 0, payout = 0, turnover = 0, par = 0;
  bool estimates = false;
};

Params params_of(const World& world, const Instrument& in) {
  // The draws below share one sequence, so adding, removing or reordering one changes the values
  // drawn after it for the company.
  Rng r(hash64(world.seed(), "figures:" + in.code));
  Params p;
  const auto q = world.quote_at(in, world.today());
  // Won to 억원: 50,000 won times 10,000,000 shares is 5,000. Dividing by 0.4 to 3.5 next puts
  // revenue between about 1,429 and 12,500.
  const double cap = (q ? q->bar.close : in.end_price) * in.shares / 1e8;  // 억원
  p.revenue_last = cap / r.uniform(0.4, 3.5);
  p.growth = r.uniform(-0.08, 0.22);
  p.margin = in.named ? r.uniform(0.05, 0.2) : r.uniform(0.0, 0.22);
  // Replaces the margin just drawn for about one unnamed company in ten; named ones stay
  // profitable at this stage.
  if (!in.named && r.uniform() < 0.1) p.margin = r.uniform(-0.25, -0.02);  // loss-makers
  p.margin_trend = in.named ? r.uniform(-0.004, 0.01) : r.uniform(-0.01, 0.01);
  p.debt = r.uniform(25, 220);
  // About one company in five piled on debt last year (a rise of well over 15%).
  p.debt_jump = r.uniform() < 0.2 ? r.uniform(0.25, 0.6) : 0;
  p.payout = r.uniform() < 0.25 ? 0 : r.uniform(0.1, 0.45);
  p.turnover = r.uniform(0.5, 1.4);
  p.par = in.market == "KOSPI" ? 5000 : 500;
  if (in.code == "005930") p.par = 100;
  p.estimates = in.named || r.uniform() < 0.5;
  return p;
}

double noise(const World& world, const Instrument& in, const Period& p, const char* what) {
  // The period key is year and month only, so the December quarter and the full year share their
  // noise: both give 202412 for 2024. The word in what keeps the rows independent of each other.
  const std::uint64_t h = hash64(world.seed(), in.code + what + std::to_string(p.year * 100 + p.month));
  // The remainder runs from 0 to 20000, so 0 gives -1, 10000 gives 0 and 20000 gives 1.
  return static_cast<double>(h % 20001) / 10000.0 - 1.0;  // [-1, 1]
}

// Amounts are in 억원, per-share values in won, and margins, returns and ratios in percent, except
// per and pbr, which are multiples. Quarterly income and cash flows cover that quarter alone.
struct Figures {
  double revenue, op, op_reported, pretax, ni, ni_ctrl, ni_nonctrl, assets, liabilities, equity, equity_ctrl,
      equity_nonctrl, capital, ocf, icf, fcf_fin, capex, fcf, interest_debt, op_margin, net_margin, roe, roa,
      debt_ratio, reserve_ratio, eps, per, bps, pbr, dps, div_yield, payout, shares, quick_ratio;
};

Figures figures_of(const World& world, const Instrument& in, const Params& p, const Period& per) {
  const int cy = static_cast<int>(year_month_day{world.today()}.year());
  // Years since the last full year: last year is 0, this year 1, and the March quarter of this
  // year 1 + (3 - 12) / 12 = 0.25.
  const double t = per.year - (cy - 1) + (per.quarter ? (per.month - 12) / 12.0 : 0);
  Figures f{};
  // With growth 0.1 and t = 2 the base is multiplied by 1.21, before up to 5% of noise either way.
  double revenue = p.revenue_last * std::pow(1 + p.growth, t) * (1 + 0.05 * noise(world, in, per, "rev"));
  if (per.quarter) revenue = revenue / 4 * (1 + 0.08 * noise(world, in, per, "season"));
  const double margin = p.margin + p.margin_trend * t + 0.02 * noise(world, in, per, "margin");
  f.revenue = std::round(revenue);
  f.op = std::round(revenue * margin);
  f.op_reported = f.op;
  f.pretax = std::round(f.op * (1.03 + 0.04 * noise(world, in, per, "pretax")));
  f.ni = std::round(f.pretax * 0.77);
  f.ni_ctrl = std::round(f.ni * 0.96);
  // Taken as a difference, not as a rounded 4%, so the two shares add up to the rounded total
  // exactly. liabilities and equity_nonctrl follow the same rule.
  f.ni_nonctrl = f.ni - f.ni_ctrl;
  // Assets are a level, not a flow, so a quarter's revenue is brought to a yearly pace first;
  // otherwise quarterly balance sheets would be a quarter of the size.
  const double annual_revenue = per.quarter ? revenue * 4 : revenue;
  f.assets = std::round(annual_revenue / p.turnover);
  double dr = p.debt * (1 + 0.05 * noise(world, in, per, "debt"));
  // Applies from last year onwards, estimates included: debt 100 with a jump of 0.4 stays near 100
  // in earlier years and is near 140 from then on.
  if (per.year >= cy - 1) dr *= 1 + p.debt_jump;
  f.debt_ratio = dr;
  // Splits assets so that liabilities over equity gives dr: assets 2,400 at 140% give equity 1,000
  // and liabilities 1,400.
  f.equity = std::round(f.assets / (1 + dr / 100));
  f.liabilities = f.assets - f.equity;
  f.equity_ctrl = std::round(f.equity * 0.95);
  f.equity_nonctrl = f.equity - f.equity_ctrl;
  f.capital = std::round(in.shares * p.par / 1e8);
  f.ocf = std::round(f.ni * 1.35 + revenue * 0.03);
  f.capex = std::round(revenue * 0.07);
  f.fcf = f.ocf - f.capex;
  f.icf = -std::round(f.capex * 1.1);
  // The sum is negated because it is money paid out; a loss adds no dividend to it.
  f.fcf_fin = -std::round(std::max(0.0, f.ni) * p.payout + revenue * 0.01);
  f.interest_debt = std::round(f.liabilities * 0.35);
  f.op_margin = revenue ? f.op / revenue * 100 : NA;
  f.net_margin = revenue ? f.ni / revenue * 100 : NA;
  // Quarterly profit is multiplied by 4 so that ROE, like ROA and PER below, compares with the
  // yearly columns.
  const double yearly_ni_ctrl = per.quarter ? f.ni_ctrl * 4 : f.ni_ctrl;
  f.roe = f.equity_ctrl ? yearly_ni_ctrl / f.equity_ctrl * 100 : NA;
  f.roa = f.assets ? (per.quarter ? f.ni * 4 : f.ni) / f.assets * 100 : NA;
  f.reserve_ratio = f.capital ? (f.equity - f.capital) / f.capital * 100 : NA;
  f.quick_ratio = 80 + 60 * (1 + noise(world, in, per, "quick"));
  f.shares = in.shares;
  // Converts 억원 back to won before dividing by the share count.
  f.eps = std::round(f.ni_ctrl * 1e8 / in.shares);
  f.bps = std::round(f.equity_ctrl * 1e8 / in.shares);
  // Ratios use the price at the period's end (today's price for estimates).
  const core::Date end =
      per.estimate ? world.today() : sys_days{year{per.year} / month{static_cast<unsigned>(per.month)} / last};
  const auto q = world.quote_at(in, end);
  // Falls back to the instrument's end price when there is no quote for that day.
  const double price = q ? q->bar.close : in.end_price;
  const double yearly_eps = per.quarter ? f.eps * 4 : f.eps;
  f.per = yearly_eps > 0 ? price / yearly_eps : NA;
  f.pbr = f.bps > 0 ? price / f.bps : NA;
  // Rounded to 10 won: EPS 3,333 at payout 0.3 is 999.9, which becomes 1,000. A loss gives 0, and
  // quarters carry no dividend.
  f.dps = per.quarter ? 0 : std::max(0.0, std::round(f.eps * p.payout / 10) * 10);
  f.div_yield = price > 0 ? f.dps / price * 100 : NA;
  // Worked back from the rounded dividend, so it can differ slightly from p.payout.
  f.payout = f.ni_ctrl > 0 ? f.dps * in.shares / (f.ni_ctrl * 1e8) * 100 : NA;
  return f;
}

// Wraps NaN as a present value, which keeps "N/A" apart from an empty cell.
std::optional<double> cell(double v) {
  return v;
}

}  // namespace

std::vector<Period> periods(const World& world, char freq) {
  const year_month_day today{world.today()};
  const int cy = static_cast<int>(today.year());
  const int cq = (static_cast<int>(static_cast<unsigned>(today.month())) - 1) / 3;  // 0..3: the running quarter
  auto years = [&](int actual, int estimates) {
    std::vector<Period> v;
    // With 2025 running, years(5, 3) gives 2020 to 2027, and 2025 onwards are estimates.
    for (int y = cy - actual; y < cy + estimates; ++y) v.push_back(Period{y, 12, false, y >= cy});
    return v;
  };
  auto quarters = [&](int actual, int estimates) {
    std::vector<Period> v;
    // Numbering quarters in one line makes year changes plain arithmetic. In May 2025 the index is
    // 2025 * 4 + 1 = 8101: 8099 is December 2024, 8100 is March 2025, and 8101, the June quarter,
    // is the first estimate.
    int index = cy * 4 + cq;  // quarters before this one have been reported
    for (int i = index - actual; i < index + estimates; ++i) {
      v.push_back(Period{i / 4, (i % 4 + 1) * 3, true, i >= index});
    }
    return v;
  };
  std::vector<Period> v;
  if (freq == 'Y') return years(5, 3);
  if (freq == 'Q') return quarters(5, 3);
  // Any letter other than 'Y' or 'Q' gets the mixed list, years first.
  v = years(3, 1);
  for (const auto& q : quarters(3, 1)) v.push_back(q);
  return v;
}

Table wisereport(const World& world, const Instrument& in, const std::vector<Period>& ps) {
  const Params p = params_of(world, in);
  Table t;
  t.periods = ps;
  t.basis = in.market == "KONEX" ? "GAAP개별" : "IFRS연결";
  std::vector<Figures> fs;
  for (const auto& per : ps) fs.push_back(figures_of(world, in, p, per));
  struct Spec {
    const char* title;
    // A pointer to member lets one loop read any figure, so a row is added by adding one line to
    // specs; the rows appear in that order.
    double Figures::*field;
    int decimals;
    bool in_estimates;
  };
  static const Spec specs[] = {
      {"매출액", &Figures::revenue, 0, true},
      {"영업이익", &Figures::op, 0, true},
      {"영업이익(발표기준)", &Figures::op_reported, 0, true},
      {"세전계속사업이익", &Figures::pretax, 0, true},
      {"당기순이익", &Figures::ni, 0, true},
      {"당기순이익(지배)", &Figures::ni_ctrl, 0, true},
      {"당기순이익(비지배)", &Figures::ni_nonctrl, 0, false},
      {"자산총계", &Figures::assets, 0, true},
      {"부채총계", &Figures::liabilities, 0, true},
      {"자본총계", &Figures::equity, 0, true},
      {"자본총계(지배)", &Figures::equity_ctrl, 0, true},
      {"자본총계(비지배)", &Figures::equity_nonctrl, 0, false},
      {"자본금", &Figures::capital, 0, false},
      {"영업활동현금흐름", &Figures::ocf, 0, true},
      {"투자활동현금흐름", &Figures::icf, 0, true},
      {"재무활동현금흐름", &Figures::fcf_fin, 0, false},
      {"CAPEX", &Figures::capex, 0, true},
      {"FCF", &Figures::fcf, 0, true},
      {"이자발생부채", &Figures::interest_debt, 0, false},
      {"영업이익률", &Figures::op_margin, 2, true},
      {"순이익률", &Figures::net_margin, 2, true},
      {"ROE(%)", &Figures::roe, 2, true},
      {"ROA(%)", &Figures::roa, 2, true},
      {"부채비율", &Figures::debt_ratio, 2, true},
      {"자본유보율", &Figures::reserve_ratio, 2, false},
      {"EPS(원)", &Figures::eps, 0, true},
      {"PER(배)", &Figures::per, 2, true},
      {"BPS(원)", &Figures::bps, 0, true},
      {"PBR(배)", &Figures::pbr, 2, true},
      {"현금DPS(원)", &Figures::dps, 0, true},
      {"현금배당수익률", &Figures::div_yield, 2, true},
      {"현금배당성향(%)", &Figures::payout, 2, true},
      {"발행주식수(보통주)", &Figures::shares, 0, false},
  };
  for (const auto& s : specs) {
    Row row{s.title, {}, s.decimals};
    for (size_t i = 0; i < ps.size(); ++i) {
      // An estimate needs both a company that has forecasts and a row that is forecast, so the
      // capital row stays empty for estimates in every table.
      const bool shown = !ps[i].estimate || (p.estimates && s.in_estimates);
      const bool dividend_row =
          s.field == &Figures::dps || s.field == &Figures::div_yield || s.field == &Figures::payout;
      // Dividends are yearly here, so quarters get an empty cell instead of the 0 that
      // figures_of() sets.
      if (!shown || (ps[i].quarter && dividend_row)) {
        row.cells.push_back(std::nullopt);
      } else {
        // fs was filled in the order of ps, so index i means the same period in both.
        row.cells.push_back(cell(fs[i].*s.field));
      }
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

Table naver_main(const World& world, const Instrument& in) {
  const int cy = static_cast<int>(year_month_day{world.today()}.year());
  std::vector<Period> ps;
  // Three reported years and the running one as an estimate.
  for (int y = cy - 3; y <= cy; ++y) ps.push_back(Period{y, 12, false, y >= cy});
  // Five reported quarters and the running one.
  const auto qs = periods(world, 'Q');
  // periods() returns eight quarters for 'Q', oldest first; the first six end with the running
  // quarter.
  for (size_t i = 0; i < 6 && i < qs.size(); ++i) ps.push_back(qs[i]);
  const Params p = params_of(world, in);
  Table t;
  t.periods = ps;
  t.basis = in.market == "KONEX" ? "GAAP개별" : "IFRS연결";
  struct Spec {
    const char* title;
    double Figures::*field;
    int decimals;
  };
  static const Spec specs[] = {
      {"매출액", &Figures::revenue, 0},
      {"영업이익", &Figures::op, 0},
      {"당기순이익", &Figures::ni, 0},
      {"영업이익률", &Figures::op_margin, 2},
      {"순이익률", &Figures::net_margin, 2},
      {"ROE(지배주주)", &Figures::roe, 2},
      {"부채비율", &Figures::debt_ratio, 2},
      {"당좌비율", &Figures::quick_ratio, 2},
      {"유보율", &Figures::reserve_ratio, 2},
      {"EPS(원)", &Figures::eps, 0},
      {"PER(배)", &Figures::per, 2},
      {"BPS(원)", &Figures::bps, 0},
      {"PBR(배)", &Figures::pbr, 2},
      {"주당배당금(원)", &Figures::dps, 0},
      {"시가배당률(%)", &Figures::div_yield, 2},
      {"배당성향(%)", &Figures::payout, 2},
  };
  std::vector<Figures> fs;
  for (const auto& per : ps) fs.push_back(figures_of(world, in, p, per));
  for (const auto& s : specs) {
    Row row{s.title, {}, s.decimals};
    for (size_t i = 0; i < ps.size(); ++i) {
      const bool shown = !ps[i].estimate || p.estimates;
      // Only estimates can be empty in this table; quarterly dividends per share appear as 0.
      row.cells.push_back(shown ? cell(fs[i].*s.field) : std::nullopt);
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace sample_market::figures
