/*
 * Pairs client calls with fixed arguments in one table of closures, so that between fuzzing runs
 * only the server's answers differ. calls() hands out the table, live() the one reader that the
 * price, listing and annual-summary entries share, and setup_toss() runs first in the brokerage
 * entries. Results are dropped: an entry reports only by returning or throwing. The services must
 * already point at the loopback server when an entry runs.
 */
#pragma once
// The client calls the fuzzers drive, in a fixed order: an input's first byte picks one (modulo
// the count), and the seed program records each one's answers from the sample market.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brokerage/toss_api.h"
#include "company/company_data.h"
#include "company/news.h"
#include "company/translate.h"
#include "company/yahoo_finance.h"
#include "etf/etf_analysis.h"
#include "holdings/sector_data.h"
#include "maintenance/update.h"
#include "market_data/live_source.h"

namespace fuzz {

inline core::Date day(int y, unsigned m, unsigned d) {
  return core::Date{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// The live reader is also the process's reader: fundamentals and rankings read through it.
inline market_data::Reader& live() {
  // Built on the first call and never freed, so the returned reference stays valid even while
  // other statics are destroyed at exit.
  static auto* r = [] {
    auto* p = new std::shared_ptr<market_data::Reader>(market_data::make_live_reader());
    market_data::set_reader(*p);
    return p;
  }();
  return **r;
}

inline void setup_toss() {
  toss::setup_credentials("fuzz-id", "fuzz-secret");
  // Drops a token kept from an earlier input, so this input's answers begin with the token
  // exchange.
  toss::detail::reset_token_cache();
}

inline const std::vector<std::function<void()>>& calls() {
  // Positions give saved inputs their meaning: with these 25 entries a first byte of 45 picks 45 %
  // 25 = 20, get_sector_stocks("261"). Adding, removing or moving an entry changes what stored
  // inputs run.
  static const std::vector<std::function<void()>> c = {
      [] { live().daily("005930", day(2023, 1, 2), day(2024, 6, 28)); },
      [] { live().daily("AAPL", day(2023, 1, 2), day(2024, 6, 28)); },
      [] { live().listing("KRX"); },
      [] { live().listing("ETF/KR"); },
      [] { live().listing("NASDAQ"); },
      [] { live().listing("S&P500"); },
      [] { live().annual_financial_summary("005930"); },
      [] { core::_load_kr_fundamentals("005930"); },
      [] { core::_load_us_fundamentals_naver("AAPL"); },
      [] { core::_load_us_fundamentals_yahoo("AAPL"); },
      [] { core::load_kr_company_overview("005930"); },
      [] { core::get_market_cap_krx("005930"); },
      [] { core::_resolve_naver_reuters_code("AAPL"); },
      [] { core::_fetch_naver_stock_news("005930", 8); },
      [] { core::_get_us_news("AAPL", 8); },
      [] { core::google_translate("Hello world.", "en", "ko"); },
      [] { etf_analysis::get_domestic_etf_detail("069500"); },
      [] { etf_analysis::get_domestic_top(50); },
      [] { etf_analysis::_overseas_one("SPY", "SPDR S&P 500"); },
      [] { sector_data::get_sector_list(); },
      [] { sector_data::get_sector_stocks("261"); },
      [] {
        setup_toss();
        toss::fetch_holdings();
      },
      [] {
        setup_toss();
        toss::fetch_buying_power("USD");
      },
      [] {
        setup_toss();
        toss::fetch_investor_trading("005930", 20, "");
      },
      [] { maintenance::fetch_update_offer("2.0.4"); },
  };
  return c;
}

}  // namespace fuzz
