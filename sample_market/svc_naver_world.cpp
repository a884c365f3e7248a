// ac.stock.naver.com and api.stock.naver.com: the stock autocomplete and the world-stock
// overview, annual figures and consensus of US listings.
#include <httplib.h>

#include <cctype>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "sample_market/company_profiles.h"
#include "sample_market/knobs.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

using ojson = nlohmann::ordered_json;
// Fixed rate for the won figures in the overview and annual replies, so they move exactly with the
// dollar ones: 1,000,000 USD is 1,380,000,000 won.
constexpr double KRW_PER_USD = 1380;

// Folds ASCII letters for comparison. The cast matters because Korean UTF-8 bytes are negative
// where char is signed, and std::tolower is undefined for negative values other than EOF.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A ticker as users type it: BRK.B, BRK-B, BRKB, brk.b are one code.
std::string ticker_key(std::string s) {
  // The key is for comparison only and is never sent. BRK/B also reduces to brkb.
  std::string out;
  for (char c : lower(std::move(s)))
    if (c != '.' && c != '-' && c != '/') out += c;
  return out;
}

// Meant for US listings: a market other than the three named here falls through to NYSE Arca.
const char* exchange_name(const Instrument& in) {
  if (in.market == "NASDAQ") return "나스닥 증권거래소";
  if (in.market == "NYSE") return "뉴욕 증권거래소";
  if (in.market == "AMEX") return "NYSE American";
  return "NYSE Arca";
}

// "6,678조 2,551억원" from an amount in won.
std::string krw_text(double won) {
  // Both parts round down, so anything under 100 million won is dropped. For 6,678,255,100,000,000
  // won, jo is 6678 and the remainder of 255,100,000,000 gives eok 2551.
  const double jo = std::floor(won / 1e12);
  const double eok = std::floor(std::fmod(won, 1e12) / 1e8);
  // A zero second part is left out, so exactly 2e12 won reads "2조원". Amounts below 1e8 won come
  // out as "0억원".
  if (jo >= 1) return wire::commas(jo, 0) + "조" + (eok >= 1 ? " " + wire::commas(eok, 0) + "억" : "") + "원";
  return wire::commas(eok, 0) + "억원";
}

// One autocomplete entry. Keys are written in the order they are assigned, because ojson keeps
// insertion order.
ojson ac_item(const Instrument& in) {
  ojson j;
  const bool korean = in.kind == Kind::KrShare || in.kind == Kind::KrEtf;
  j["code"] = in.code;
  j["name"] = korean || in.name_kor.empty() ? in.name : in.name_kor;
  if (korean) {
    // Korean ETFs carry the market "ETF" in the instrument table but are reported under KOSPI,
    // matching the typeName fallback on the next line.
    j["typeCode"] = in.market == "ETF" ? "KOSPI" : in.market;
    j["typeName"] = in.market == "KOSDAQ" ? "코스닥" : in.market == "KONEX" ? "코넥스" : "코스피";
    j["url"] = "/domestic/stock/" + in.code + "/total";
    j["reutersCode"] = in.code;
    j["nationCode"] = "KOR";
    j["nationName"] = "대한민국";
  } else {
    // This is the same symbol that keys the lookup map in install_naver_world, so a client can put
    // reutersCode straight into the /stock/ routes.
    const std::string rc = profiles::naver_symbol(in);
    // US ETFs report AMEX whatever their market, while typeName still follows the real market.
    // Their url also has another path and no "/total" ending.
    j["typeCode"] = in.kind == Kind::UsEtf ? "AMEX" : in.market;
    j["typeName"] = exchange_name(in);
    j["url"] = (in.kind == Kind::UsEtf ? "/worldstock/etf/" : "/worldstock/stock/") + rc +
               (in.kind == Kind::UsEtf ? "" : "/total");
    j["reutersCode"] = rc;
    j["nationCode"] = "USA";
    j["nationName"] = "미국";
  }
  j["category"] = "stock";
  return j;
}

void send(httplib::Response& res, const ojson& j, int status = 200) {
  res.status = status;
  res.set_content(j.dump(), "application/json;charset=UTF-8");
}

// An unknown symbol answers 409 with this body. The 404 of the annual route means something else:
// a known listing without financial statements.
void conflict(httplib::Response& res, const std::string& symbol) {
  send(res, {{"code", "StockConflict"}, {"message", "Not Exist Stock [" + symbol + "]"}}, 409);
}

ojson overview(const World& world, const Instrument& in) {
  const auto f = profiles::us_figures(world, in);
  ojson j;
  j["stockType"] = "worldstock";
  j["reutersCode"] = profiles::naver_symbol(in);
  j["symbolCode"] = in.code;
  j["companyName"] = in.name_kor.empty() ? in.name : in.name_kor;
  j["companyNameEng"] = in.name;
  const std::string summary = profiles::us_summary_kor(in);
  j["summary"] = summary;
  ojson sm;
  sm["summary"] = summary;
  // An empty text becomes JSON null instead of "". The website below is treated the same way.
  sm["representativeName"] = f.representative.empty() ? ojson() : ojson(f.representative);
  sm["nation"] = f.country;
  // For ETFs the key is absent altogether, not null.
  if (in.kind == Kind::UsShare) sm["employees"] = f.employees;
  sm["city"] = in.hq;
  sm["url"] = f.website.empty() ? ojson() : ojson(f.website);
  j["summaries"] = sm;
  if (in.industry_kor.empty())
    j["industry"] = nullptr;
  else
    j["industry"] = {
        {"code", in.industry_code}, {"industryGroupKor", in.industry_kor}, {"name", "INDUSTRY" + in.industry_code}};
  ojson li;
  li["stockExchange"] = exchange_name(in);
  li["currency"] = "USD";
  // The cast makes the count print as a JSON integer, without a decimal point.
  li["countOfListedStock"] = static_cast<long long>(in.shares);
  // Three views of one market cap. For 1,000,000,000 USD they are "1,000,000" (thousands of
  // dollars), "1조 3,800억원" and "1,000,000,000".
  li["marketValue"] = wire::commas(f.market_cap / 1000, 0);
  li["marketValueKrw"] = krw_text(f.market_cap * KRW_PER_USD);
  li["marketValueFull"] = wire::commas(f.market_cap, 0);
  j["stockItemListedInfo"] = li;
  return j;
}

// Column titles and row cells are joined by the same "YYYY.12.31" key, so both must be built from
// the same years.
ojson annual(const World& world, const Instrument& in) {
  const auto f = profiles::us_figures(world, in);
  ojson titles = ojson::array();
  for (const auto& y : f.years) titles.push_back({{"isConsensus", "N"}, {"key", std::to_string(y.year) + ".12.31"}});
  // Adds one estimate column after the last reported year. This needs f.years to be non-empty with
  // the newest year last. The rows hold no cell for this key.
  titles.push_back({{"isConsensus", "Y"}, {"key", std::to_string(f.years.back().year + 1) + ".12.31"}});
  // The member pointer picks the figure to print. Value is in millions of dollars and krw in units
  // of 100 million won: 1e9 USD gives "1,000.00" and "13,800.00".
  auto money_row = [&](const char* title, double profiles::UsYear::*field) {
    ojson cols;
    for (const auto& y : f.years)
      cols[std::to_string(y.year) + ".12.31"] = {{"value", wire::commas(y.*field / 1e6, 2)},
                                                 {"krw", wire::commas(y.*field * KRW_PER_USD / 1e8, 2)}};
    return ojson{{"title", title}, {"columns", cols}};
  };
  // With blank_zero set, a zero or negative ratio prints "-". Only PER uses it; the other ratios
  // print their number as it is.
  auto ratio_row = [&](const char* title, double profiles::UsYear::*field, bool blank_zero) {
    ojson cols;
    for (const auto& y : f.years) {
      const double v = y.*field;
      cols[std::to_string(y.year) + ".12.31"] = {{"value", blank_zero && v <= 0 ? "-" : wire::fixed(v, 2)},
                                                 {"krw", nullptr}};
    }
    return ojson{{"title", title}, {"columns", cols}};
  };
  ojson rows = ojson::array();
  rows.push_back(money_row("매출액", &profiles::UsYear::revenue));
  // The row is kept with an empty columns object, so the list has the same titles for each
  // company.
  rows.push_back({{"title", "EBITDA"}, {"columns", ojson::object()}});
  rows.push_back(money_row("EBIT", &profiles::UsYear::ebit));
  rows.push_back(money_row("당기순이익", &profiles::UsYear::net));
  rows.push_back(ratio_row("PER", &profiles::UsYear::per, true));
  rows.push_back(ratio_row("PBR", &profiles::UsYear::pbr, false));
  rows.push_back(ratio_row("ROA", &profiles::UsYear::roa_pct, false));
  rows.push_back(ratio_row("배당수익률", &profiles::UsYear::dividend_pct, false));
  return {{"trTitleList", titles}, {"rowList", rows}, {"unit", "백만 USD"}};
}

ojson integration(const World& world, const Instrument& in) {
  const auto f = profiles::us_figures(world, in);
  // Starts as an object so that a listing without a consensus gives {} and not null.
  ojson c = ojson::object();
  // The mean decides for the whole block: the three price targets are dereferenced without their
  // own test, so they must be set whenever recomm_mean is.
  if (f.recomm_mean) {
    c["createDate"] = core::iso_date(world.today());
    c["recommMean"] = wire::fixed(*f.recomm_mean, 2);
    c["priceTargetMean"] = wire::commas(*f.target_mean, 2);
    c["priceTargetHigh"] = wire::commas(*f.target_high, 2);
    c["priceTargetLow"] = wire::commas(*f.target_low, 2);
  }
  std::string plain = profiles::us_summary_kor(in);
  // Each pass swaps one tag for a space, which can't form a new tag, so the loop ends. "a<br>b"
  // becomes "a b".
  for (size_t p; (p = plain.find("<br>")) != std::string::npos;) plain.replace(p, 4, " ");
  return {
      {"corporateOverview", plain}, {"consensusInfo", c}, {"industryCompareInfo", {{"globalStocks", ojson::array()}}}};
}

}  // namespace

// The handlers keep a reference to world and the map keeps pointers to its instruments, so world
// must outlive the server and its instruments must not move. The map is only read once the routes
// exist, so handlers need no lock.
void install_naver_world(httplib::Server& s, const World& world, Knobs&) {
  // Naver's symbols of the US listings it knows.
  auto by_symbol = std::make_shared<std::map<std::string, const Instrument*>>();
  for (const auto& in : world.instruments())
    if (profiles::naver_knows(in)) (*by_symbol)[profiles::naver_symbol(in)] = &in;

  s.Get(wire::route("naver_ac", "/ac"), [&world](const httplib::Request& req, httplib::Response& res) {
    const std::string q = req.get_param_value("q");
    ojson items = ojson::array();
    if (!q.empty()) {
      const std::string key = ticker_key(q);
      const std::string lq = lower(q);
      // Exact codes first, then names that contain the query, at most ten.
      for (int pass = 0; pass < 2 && items.size() < 10; ++pass)
        for (const auto& in : world.instruments()) {
          // The outer condition is tested only between passes, so the limit has to be checked here
          // as well.
          if (items.size() >= 10) break;
          const bool us = in.kind == Kind::UsShare || in.kind == Kind::UsEtf;
          if (us && !profiles::naver_knows(in)) continue;
          // US codes compare by ticker_key, so "brkb" finds BRK.B. Korean codes must match the
          // query exactly.
          const bool code_hit = us ? ticker_key(in.code) == key : in.code == q;
          const bool name_hit = lower(in.name).find(lq) != std::string::npos ||
                                (!in.name_kor.empty() && in.name_kor.find(q) != std::string::npos);
          // The second pass skips code hits, which keeps an instrument from being listed twice.
          // The size counts bytes: one Latin letter is too short for a name search, but one Korean
          // syllable is three bytes in UTF-8 and passes.
          if (pass == 0 ? code_hit : (!code_hit && name_hit && q.size() >= 2)) items.push_back(ac_item(in));
        }
    }
    send(res, {{"query", q}, {"items", items}});
  });

  // Copies the shared_ptr, so the map lives as long as the handlers that hold this lambda. Symbols
  // must match exactly, including case.
  auto lookup = [by_symbol](const httplib::Request& req) -> const Instrument* {
    auto it = by_symbol->find(req.matches[1]);
    return it == by_symbol->end() ? nullptr : it->second;
  };
  s.Get(wire::route("naver_stock_api", "/stock/([^/]+)/overview"),
        [&world, lookup](const httplib::Request& req, httplib::Response& res) {
          const Instrument* in = lookup(req);
          if (!in) return conflict(res, req.matches[1]);
          send(res, overview(world, *in));
        });
  s.Get(wire::route("naver_stock_api", "/stock/([^/]+)/finance/annual"),
        [&world, lookup](const httplib::Request& req, httplib::Response& res) {
          const Instrument* in = lookup(req);
          if (!in) return conflict(res, req.matches[1]);
          // ETFs are known listings, so they pass the lookup and are turned away here before
          // annual is called.
          if (in->kind != Kind::UsShare)
            return send(res, {{"code", "NotFound"}, {"message", "재무정보가 없습니다."}}, 404);
          send(res, annual(world, *in));
        });
  s.Get(wire::route("naver_stock_api", "/stock/([^/]+)/integration"),
        [&world, lookup](const httplib::Request& req, httplib::Response& res) {
          const Instrument* in = lookup(req);
          if (!in) return conflict(res, req.matches[1]);
          send(res, integration(world, *in));
        });
}

}  // namespace sample_market
