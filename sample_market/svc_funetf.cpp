// www.funetf.co.kr: the product page of a Korean ETF (hidden form fields, an ld+json block) and
// the three public JSON endpoints the detail window reads (zeroinstock, etfperiod,
// etftradinginfo). Only ETFs the world lists have a page; any other ISIN gets 404.
//
// The JSON endpoints answer with data only when the query carries the page's itemId and fundCd,
// as the real pages' scripts send them; otherwise with empty lists.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "sample_market/knobs.h"
#include "sample_market/listings.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

using ojson = nlohmann::ordered_json;
using core::Date;

// Resolves an ISIN by cutting the six-character code out of its middle: KR7069500007 gives 069500.
// The full ISIN is then rebuilt from the code found and compared, so a wrong last digit is refused
// even though the code itself exists. Returns null for anything that is not a listed ETF, and
// callers turn that into a 404 or empty data.
const Instrument* etf_by_isin(const World& world, const std::string& isin) {
  // The length test comes first so that the substr below has its six characters.
  if (isin.size() != 12 || isin.compare(0, 3, "KR7") != 0) return nullptr;
  const Instrument* in = world.find(isin.substr(3, 6));
  if (!in || in->kind != Kind::KrEtf || listings::isin(in->code) != isin) return nullptr;
  if (!world.first_bar_date(*in)) return nullptr;  // not trading yet
  return in;
}

std::string fund_code(const World& world, const Instrument& in) {
  static constexpr char A[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  std::uint64_t h = hash64(world.seed(), "funetf:" + in.code);
  std::string s = "K55";
  for (int i = 0; i < 9; ++i, h /= 34) s.push_back(A[h % 34]);
  return s;
}

// rfind with position 0 can match only at the start of the name, so this tests a prefix. Names
// with neither prefix get the sample manager.
std::string manager_of(const Instrument& in) {
  if (in.name.rfind("KODEX", 0) == 0) return "삼성자산운용";
  if (in.name.rfind("TIGER", 0) == 0) return "미래에셋자산운용";
  return "샘플자산운용";
}

std::string fee_text(const World& world, const Instrument& in) {
  const std::uint64_t h = hash64(world.seed(), "fee:" + in.code);
  const double total = 0.05 + static_cast<double>(h % 60) / 100.0;  // 0.05 % .. 0.64 % a year
  const double sale = 0.01, trust = 0.02, office = std::min(0.02, total / 5);
  const double manage = std::max(0.0, total - sale - trust - office);
  return "총보수 연 " + wire::fixed(total, 3) + "% (운용 " + wire::fixed(manage, 3) + "%, 판매 " +
         wire::fixed(sale, 3) + "%, 신탁 " + wire::fixed(trust, 3) + "%, 사무 " + wire::fixed(office, 3) + "%)";
}

// ---------------------------------------------------------------- holdings and weights

struct Weight {
  // Label of a holding, a sector or a country, depending on the list it sits in.
  std::string name;
  // In percent, rounded to two decimals: 12.34 means 12.34 %, not a fraction.
  double pct = 0;
};

// Three separate breakdowns of the same fund, each with the largest share first. A
// default-constructed value has three empty lists, which is how a rejected query is answered.
struct Weights {
  std::vector<Weight> holdings, sectors, countries;
};

// No currency is converted here, so these values may be added or compared only within one
// currency. weights_of keeps to that by drawing each basket from a single Kind.
double cap(const Instrument& in) {
  return in.shares * in.end_price;
}

// Picks the n largest instruments of a kind that pass keep and already have a first bar. The
// stable sort leaves equal values in the world's order, so the result is repeatable. The list is
// shorter than n when too few qualify, and may be empty.
std::vector<const Instrument*> largest(const World& world, Kind kind,
                                       const std::function<bool(const Instrument&)>& keep, size_t n) {
  std::vector<const Instrument*> v;
  for (const Instrument* in : world.of_kind(kind))
    if (keep(*in) && world.first_bar_date(*in)) v.push_back(in);
  std::stable_sort(v.begin(), v.end(), [](const Instrument* a, const Instrument* b) { return cap(*a) > cap(*b); });
  if (v.size() > n) v.resize(n);
  return v;
}

// Turns sums into percentages of total, which must not be zero; basket_weights returns before
// calling this otherwise. A sum of 1 out of 3 becomes 33.33. Each row is rounded by itself, so a
// list can miss 100 by a few hundredths. Ties stay in name order, because the map yields its keys
// sorted.
std::vector<Weight> sorted_shares(const std::map<std::string, double>& sums, double total) {
  std::vector<Weight> v;
  for (const auto& [name, s] : sums) v.push_back(Weight{name, std::round(s / total * 10000) / 100});
  std::stable_sort(v.begin(), v.end(), [](const Weight& a, const Weight& b) { return a.pct > b.pct; });
  return v;
}

// Market-value weights of a basket: its ten largest holdings and its sector and country shares.
Weights basket_weights(const std::vector<const Instrument*>& basket) {
  Weights w;
  double total = 0;
  for (const Instrument* in : basket) total += cap(*in);
  // An empty basket ends here with empty lists instead of dividing by zero below.
  if (total <= 0) return w;
  // Sorted in a copy, since the basket of a generated fund arrives in the order it was drawn.
  std::vector<const Instrument*> by_cap = basket;
  std::stable_sort(by_cap.begin(), by_cap.end(),
                   [](const Instrument* a, const Instrument* b) { return cap(*a) > cap(*b); });
  // Percentages are of the whole basket, not of the ten rows shown, so the holdings of a larger
  // basket add up to less than 100.
  for (size_t i = 0; i < by_cap.size() && i < 10; ++i)
    w.holdings.push_back(Weight{by_cap[i]->name, std::round(cap(*by_cap[i]) / total * 10000) / 100});
  std::map<std::string, double> sectors, countries;
  for (const Instrument* in : basket) {
    const bool kr = in->kind == Kind::KrShare;
    // Korean shares are grouped by sector, others by their Korean industry name. A blank one goes
    // under a catch-all label, so that its value still counts and the sector rows cover the whole
    // basket.
    std::string sector = kr ? in->sector : in->industry_kor;
    if (sector.empty()) sector = "기타";
    sectors[sector] += cap(*in);
    countries[kr ? "대한민국" : "미국"] += cap(*in);
  }
  w.sectors = sorted_shares(sectors, total);
  w.countries = sorted_shares(countries, total);
  return w;
}

Weights futures_weights(const World& world, const Instrument& in) {
  const double cash = 1.5 + static_cast<double>(hash64(world.seed(), "cash:" + in.code) % 400) / 100.0;
  Weights w;
  w.holdings = {{"코스피200 선물", std::round((100 - cash) * 100) / 100}, {"원화예금", cash}};
  w.sectors = {{"선물", std::round((100 - cash) * 100) / 100}, {"현금", cash}};
  w.countries = {{"대한민국", 100}};
  return w;
}

// Chooses the basket rule by the fund's code: a market or index filter with a size limit, the
// futures split, or a drawn basket for every code not named here. A new named fund needs its own
// line above the draw, or it gets random shares.
Weights weights_of(const World& world, const Instrument& etf) {
  // Builds a filter on the start of the market name, so longer names with the same beginning pass
  // too; despite its name it also serves NASDAQ. The inner lambda copies the string because it
  // outlives this call's parameter.
  const auto kr = [](const std::string& market) {
    return [market](const Instrument& i) { return i.market.rfind(market, 0) == 0; };
  };
  const auto in_sectors = [](std::vector<std::string> sectors) {
    return
        [sectors](const Instrument& i) { return std::find(sectors.begin(), sectors.end(), i.sector) != sectors.end(); };
  };
  const std::string& c = etf.code;
  if (c == "069500" || c == "102110") return basket_weights(largest(world, Kind::KrShare, kr("KOSPI"), 200));
  if (c == "229200") return basket_weights(largest(world, Kind::KrShare, kr("KOSDAQ"), 150));
  if (c == "122630" || c == "114800" || c == "252670") return futures_weights(world, etf);
  if (c == "360750")
    return basket_weights(largest(
        world, Kind::UsShare, [](const Instrument& i) { return i.sp500; }, 500));
  if (c == "133690") return basket_weights(largest(world, Kind::UsShare, kr("NASDAQ"), 100));
  if (c == "305720") return basket_weights(largest(world, Kind::KrShare, in_sectors({"전기제품", "화학"}), 30));
  if (c == "091160") return basket_weights(largest(world, Kind::KrShare, in_sectors({"반도체와반도체장비"}), 30));
  // Generated funds hold a drawn basket of Korean shares.
  const auto shares = world.of_kind(Kind::KrShare);
  std::vector<const Instrument*> basket;
  // Seeded from the fund's code, so each request for a fund draws the same basket.
  Rng rng(hash64(world.seed(), "basket:" + c));
  // Duplicates and shares without a first bar use up a draw without adding anything. The limit of
  // 40 draws ends the loop even when fewer than 25 distinct shares exist, so a basket may come out
  // smaller.
  for (int i = 0; i < 40 && basket.size() < 25; ++i) {
    const Instrument* in = shares[static_cast<size_t>(rng.below(static_cast<int>(shares.size())))];
    if (world.first_bar_date(*in) && std::find(basket.begin(), basket.end(), in) == basket.end()) basket.push_back(in);
  }
  return basket_weights(basket);
}

// Starting from an explicit array makes an empty list serialize as [] and not as null. Holdings,
// sectors and countries all share these two keys.
ojson weight_rows(const std::vector<Weight>& v) {
  ojson a = ojson::array();
  for (const auto& w : v) a.push_back(ojson{{"jmUpjNm", w.name}, {"jmRt", w.pct}});
  return a;
}

// ---------------------------------------------------------------- period returns

Date months_before(Date d, int months) {
  // Calendar arithmetic changes the month and keeps the day, which can give a date that does not
  // exist: 31 March less one month is 31 February. Such a date is moved to the last day of its
  // month, 28 or 29 February.
  std::chrono::year_month_day ymd{d};
  ymd -= std::chrono::months{months};
  if (!ymd.ok()) ymd = ymd.year() / ymd.month() / std::chrono::last;
  return std::chrono::sys_days{ymd};
}

// The close of the last bar on or before d; nothing before the first bar.
std::optional<double> close_on(const std::vector<Bar>& bars, Date d) {
  // Finds the first bar after d, so the bar before it is the last one on or before d. This needs
  // bars sorted by date, and it makes a weekend or holiday fall back to the previous trading day.
  auto it = std::upper_bound(bars.begin(), bars.end(), d, [](Date x, const Bar& b) { return x < b.date; });
  if (it == bars.begin()) return std::nullopt;
  return std::prev(it)->close;
}

// Builds one row per price basis, with the return from each period's base close to the latest
// close. Periods count back from the last bar, not from today. Without bars the result is an empty
// array.
ojson period_rows(const World& world, const Instrument& in) {
  const auto bars = world.daily(in);
  ojson rows = ojson::array();
  if (bars.empty()) return rows;
  const double now = bars.back().close;
  const Date last = bars.back().date;
  const std::chrono::year_month_day ymd{last};
  // Base for the year-to-date figure: with a last bar in March 2024, close_on looks for the last
  // close on or before 31 December 2023.
  const Date year_end = core::make_date(static_cast<int>(ymd.year()) - 1, 12, 31);
  // The base closes are looked up once and shared by the three rows. The numbers in rt1 to rt60
  // are months; rt99 is measured from the end of last year and rt998 from the first bar. A base is
  // empty when its date lies before the first bar.
  const std::pair<const char*, std::optional<double>> base[] = {
      {"rt1", close_on(bars, months_before(last, 1))},
      {"rt3", close_on(bars, months_before(last, 3))},
      {"rt6", close_on(bars, months_before(last, 6))},
      {"rt12", close_on(bars, months_before(last, 12))},
      {"rt36", close_on(bars, months_before(last, 36))},
      {"rt60", close_on(bars, months_before(last, 60))},
      {"rt99", close_on(bars, year_end)},
      {"rt998", bars.front().close},
  };
  // The net asset value and the index run a little apart from the market price.
  const char* bases[] = {"기준가(NAV)", "기초지수", "시장가격(종가)"};
  for (int b = 0; b < 3; ++b) {
    ojson row;
    row["nm"] = bases[b];
    for (const auto& [key, then] : base) {
      // A period longer than the fund's history keeps its key with a null value, so every row has
      // the same keys.
      if (!then || *then <= 0) {
        row[key] = nullptr;
        continue;
      }
      double r = (now / *then - 1) * 100;
      // Shifts the first two rows by -0.30 to +0.30 percentage points; the market price row stays
      // exact. A rise from 10000 to 10500 is 5.00, and a hash remainder of 45 adds 0.15 to make
      // 5.15. The basis name is part of the hash, so the two rows shift independently.
      if (b < 2) r += (static_cast<double>(hash64(world.seed(), in.code + key + bases[b]) % 61) - 30) / 100.0;
      row[key] = std::round(r * 100) / 100;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---------------------------------------------------------------- pages

std::string product_page(const World& world, const Instrument& in, const std::string& isin) {
  // The fund's manager and fee appear only in the FinancialProduct node of this ld+json graph, so
  // a client that wants them has to parse the JSON block and not the visible page.
  ojson graph = ojson::array();
  graph.push_back(ojson{{"@type", "WebPage"},
                        {"@id", "https://www.funetf.co.kr/product/etf/view/" + isin},
                        {"name", in.name + " - ETF 상세정보 | 펀드ETF"},
                        {"inLanguage", "ko-KR"}});
  graph.push_back(
      ojson{{"@type", "BreadcrumbList"},
            {"itemListElement", ojson::array({ojson{{"@type", "ListItem"}, {"position", 1}, {"name", "ETF"}},
                                              ojson{{"@type", "ListItem"}, {"position", 2}, {"name", in.name}}})}});
  graph.push_back(ojson{{"@type", "FinancialProduct"},
                        {"name", in.name},
                        {"identifier", isin},
                        {"category", "ETF"},
                        {"provider", ojson{{"@type", "Organization"}, {"name", manager_of(in)}}},
                        {"feesAndCommissionsSpecification", fee_text(world, in)}});
  const ojson ld{{"@context", "https://schema.org"}, {"@graph", graph}};
  // One trading day fills both hidden date fields and the script variable, so they always agree.
  const std::string day = wire::yyyymmdd(world.last_trading_day(Kind::KrEtf));
  const std::string fund = fund_code(world, in);
  // Escaped for the title and heading. The JSON block above uses the raw name, because dump does
  // its own quoting.
  const std::string name = wire::html_escape(in.name);
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"UTF-8\">\n<title>" + name +
      " | 펀드ETF</title>\n<meta name=\"_csrf\" content=\"" + fund_code(world, in) +
      "-csrf\"/>\n"
      "<script type=\"application/ld+json\">\n" +
      ld.dump(2) +
      "\n</script>\n</head>\n<body>\n"
      "<header><form action=\"/search\" method=\"get\">\n"
      "<input type=\"text\" name=\"schVal\" id=\"schVal\" value=\"\" placeholder=\"ETF명, 종목코드 검색\">\n"
      "</form></header>\n"
      "<form name=\"frm\" id=\"frm\" method=\"post\">\n"
      "<input type=\"hidden\" name=\"itemId\" id=\"itemId\" value=\"" +
      isin +
      "\"/>\n"
      "<input type=\"hidden\" name=\"fundCd\" id=\"fundCd\" value=\"" +
      fund +
      "\"/>\n"
      "<input type=\"hidden\" name=\"repFundCd\" id=\"repFundCd\" value=\"" +
      fund +
      "\"/>\n"
      "<input type=\"hidden\" name=\"gijunYmd\" id=\"gijunYmd\" value=\"" +
      day +
      "\"/>\n"
      "<input type=\"hidden\" name=\"kodexPdfYmd\" id=\"kodexPdfYmd\" value=\"" +
      day +
      "\"/>\n"
      "<input type=\"hidden\" name=\"roleType\" id=\"roleType\" value=\"\"/>\n"
      "<input type=\"hidden\" name=\"schType\" id=\"schType\" value=\"ETF\"/>\n"
      "</form>\n"
      // Another order of attributes: page state, not a query field.
      "<input type=\"hidden\" id=\"loginYn\" name=\"loginYn\" value=\"N\"/>\n"
      "<div class=\"prd_tit\"><h2>" +
      name + "</h2><span class=\"code\">" + in.code +
      "</span></div>\n"
      "<script>\nlet etfPdfYmd = \"" +
      day + "\";\n</script>\n</body>\n</html>\n";
  return h;
}

// The ETF a JSON call is for, when it carries the page's itemId and fundCd.
const Instrument* queried_etf(const World& world, const httplib::Request& req) {
  // httplib returns an empty string for an absent parameter. An absent itemId then fails the
  // length test in etf_by_isin, and an absent fundCd cannot equal a generated code, so both count
  // as a failed match.
  const Instrument* in = etf_by_isin(world, req.get_param_value("itemId"));
  if (!in || req.get_param_value("fundCd") != fund_code(world, *in)) return nullptr;
  return in;
}

void send_json(httplib::Response& res, const ojson& j) {
  res.set_content(j.dump(), "application/json;charset=UTF-8");
}

}  // namespace

// Handlers capture the world by reference, so it must outlive the server. The knobs parameter is
// unnamed because no route here reads it.
void install_funetf(httplib::Server& s, const World& world, Knobs&) {
  // The pattern takes exactly one path segment as the ISIN, so a longer path does not match.
  s.Get(R"(/funetf/product/etf/view/([^/]+))", [&world](const httplib::Request& req, httplib::Response& res) {
    const std::string isin = req.matches[1];
    const Instrument* in = etf_by_isin(world, isin);
    if (!in) {
      res.status = 404;
      res.set_content(
          "<!DOCTYPE html>\n<html lang=\"ko\"><head><meta charset=\"UTF-8\"><title>펀드ETF</title></head>"
          "<body><p>요청하신 페이지를 찾을 수 없습니다.</p></body></html>\n",
          "text/html;charset=UTF-8");
      return;
    }
    // The session value comes from the fund code, so it is the same on every visit. The JSON
    // handlers below do not look at it.
    res.set_header("Set-Cookie", "JSESSIONID=" + fund_code(world, *in) + "S; Path=/; HttpOnly");
    res.set_content(product_page(world, *in, isin), "text/html;charset=UTF-8");
  });
  s.Get(wire::route("funetf", "/api/public/product/view/zeroinstock"),
        [&world](const httplib::Request& req, httplib::Response& res) {
          const Instrument* in = queried_etf(world, req);
          // A failed match still answers 200, with all three keys present and empty.
          const Weights w = in ? weights_of(world, *in) : Weights{};
          send_json(res, ojson{{"stockGd", weight_rows(w.holdings)},
                               {"stockGr", weight_rows(w.sectors)},
                               {"stockGa", weight_rows(w.countries)}});
        });
  s.Get(wire::route("funetf", "/api/public/product/view/etfperiod"),
        [&world](const httplib::Request& req, httplib::Response& res) {
          const Instrument* in = queried_etf(world, req);
          send_json(res, in ? period_rows(world, *in) : ojson::array());
        });
  s.Get(wire::route("funetf", "/api/public/product/view/etftradinginfo"),
        [&world](const httplib::Request& req, httplib::Response& res) {
          const Instrument* in = queried_etf(world, req);
          // Created as an array so that each case without data (no match, unpublished, no quote)
          // sends [] and not null.
          ojson rows = ojson::array();
          // Some young generated funds have no trading figures published yet.
          const bool unpublished = in && !in->named && hash64(world.seed(), "tradinginfo:" + in->code) % 17 == 0;
          if (in && !unpublished) {
            // Both lookups can come back empty, so the row is added only when the quote and the
            // first bar date exist.
            const auto q = world.quote_at(*in, world.today());
            const auto first = world.first_bar_date(*in);
            if (q && first) {
              // The nav field is close times shares in units of 100 million, to two decimals: a
              // close of 10000 with 5000000 shares gives 500.
              rows.push_back(ojson{{"gijunYmd", wire::yyyymmdd(q->bar.date)},
                                   {"nav", std::round(q->bar.close * in->shares / 1e8 * 100) / 100},
                                   {"lstnDt", wire::yyyymmdd(*first)},
                                   {"stdPrc", q->bar.close},
                                   {"trdVol", q->bar.volume}});
            }
          }
          send_json(res, rows);
        });
}

}  // namespace sample_market
