/*
 * Gathers the route installers into one table that a caller can walk to register the services on
 * an httplib server. The installers are declared here by hand, so each declaration must match its
 * definition in this namespace; a mismatch appears only when linking. An entry pairs a description
 * with a plain function pointer, and nothing is installed until someone calls that pointer with a
 * server, a World and the Knobs. Entries may share a service prefix: three of them name
 * naver_mobile and split its paths between them.
 */
#include "sample_market/services.h"

namespace sample_market {

// One installer per service file (svc_<name>.cpp); add a service with one line here.
void install_naver_fchart(httplib::Server&, const World&, Knobs&);
void install_naver_api(httplib::Server&, const World&, Knobs&);
void install_naver_mobile(httplib::Server&, const World&, Knobs&);
void install_yahoo_chart(httplib::Server&, const World&, Knobs&);
void install_krx_cache(httplib::Server&, const World&, Knobs&);
void install_krx_data(httplib::Server&, const World&, Knobs&);
void install_naver_finance(httplib::Server&, const World&, Knobs&);
void install_naver_stock_api(httplib::Server&, const World&, Knobs&);
void install_nasdaq_api(httplib::Server&, const World&, Knobs&);
void install_wikipedia(httplib::Server&, const World&, Knobs&);
void install_wisereport(httplib::Server&, const World&, Knobs&);
void install_toss(httplib::Server&, const World&, Knobs&);
void install_naver_news(httplib::Server&, const World&, Knobs&);
void install_naver_world(httplib::Server&, const World&, Knobs&);
void install_google_translate(httplib::Server&, const World&, Knobs&);
void install_yahoo_info(httplib::Server&, const World&, Knobs&);
void install_funetf(httplib::Server&, const World&, Knobs&);
void install_naver_industry(httplib::Server&, const World&, Knobs&);
void install_update(httplib::Server&, const World&, Knobs&);

const std::vector<ServiceRoutes>& service_routes() {
  // Built once, on the first call, which C++ makes thread-safe; later calls return the same table.
  // The names view string literals, so they stay valid. httplib tries handlers in registration
  // order, so for a caller that installs in this order, an earlier row wins where two patterns
  // match the same path.
  static const std::vector<ServiceRoutes> list = {
      {"naver_fchart: sise.nhn, siseJson.nhn", install_naver_fchart},
      {"naver_api: siseJson.naver", install_naver_api},
      {"naver_mobile: front-api chart info", install_naver_mobile},
      {"yahoo_chart, yahoo_query1, yahoo_query2: v8/finance/chart", install_yahoo_chart},
      {"krx_cache: KRX daily listing files, S&P 500 CSV", install_krx_cache},
      {"krx_data: latest trading day, getJsonData", install_krx_data},
      {"naver_finance: ETF list, item main page", install_naver_finance},
      {"naver_stock_api: exchange market-value ranking", install_naver_stock_api},
      {"nasdaq_api: stock screener", install_nasdaq_api},
      {"wikipedia: List of S&P 500 companies", install_wikipedia},
      {"wisereport, naver_companyinfo: company page, cF1001 summary", install_wisereport},
      {"toss: oauth2 token, accounts, holdings, buying power, investor trading", install_toss},
      {"naver_mobile: stock news and sample article pages", install_naver_news},
      {"naver_ac, naver_stock_api: autocomplete, world-stock overview, annual figures, integration", install_naver_world},
      {"google_translate: translate_a/single", install_google_translate},
      {"yahoo_fc, yahoo_query1, yahoo_query2, yahoo_finance: cookie, crumb, summary, quote, news", install_yahoo_info},
      {"funetf: ETF product page, zeroinstock, etfperiod, etftradinginfo", install_funetf},
      {"naver_mobile: industry list and members", install_naver_industry},
      {"update: version file, release archive and signature, manual", install_update},
  };
  return list;
}

}  // namespace sample_market
