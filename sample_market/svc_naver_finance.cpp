// finance.naver.com: the Korean ETF list (EUC-KR JSON) and the item main page with its
// 기업실적분석 table (EUC-KR HTML).
#include <httplib.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "sample_market/company_figures.h"
#include "sample_market/knobs.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

// Works in two passes: figures are gathered first because the list is ordered by market sum, then
// the sorted items are written as JSON. Item holds a pointer into world and owns nothing.
std::string etf_list(const World& world) {
  struct Item {
    const Instrument* in;
    Bar bar;
    double prev, three_months_ago, market_sum;
  };
  std::vector<Item> items;
  for (const Instrument* in : world.of_kind(Kind::KrEtf)) {
    // The newest bar is at the back and the one before it gives the previous close, hence the
    // minimum of two. The front bar serves as the three-month base; a fund with fewer than 64 bars
    // is measured from its oldest one.
    const auto bars = world.last_bars(*in, 64);
    if (bars.size() < 2) continue;
    const Bar& b = bars.back();
    // The market sum is in units of 10^8 won, rounded down: 10,000 won times 5,000,000 shares
    // gives 500.
    items.push_back(
        Item{in, b, bars[bars.size() - 2].close, bars.front().close, std::floor(b.close * in->shares / 1e8)});
  }
  // Compares the rounded-down sums, so funds that differ by less than one unit tie and keep the
  // order world gave them.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.market_sum > b.market_sum; });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& it : items) {
    const double change = it.bar.close - it.prev;
    nlohmann::ordered_json j;
    j["itemcode"] = it.in->code;
    j["etfTabCode"] = it.in->etf_tab;
    j["itemname"] = it.in->name;
    j["nowVal"] = static_cast<long long>(it.bar.close);
    // The direction code is 2 for a rise, 5 for a fall and 3 for no change; changeVal keeps its
    // sign as well.
    j["risefall"] = change > 0 ? "2" : change < 0 ? "5" : "3";
    j["changeVal"] = static_cast<long long>(change);
    // Scaling by 10000 and dividing by 100 leaves a percentage with two decimals: 10,150 after
    // 10,000 gives 1.5.
    j["changeRate"] = std::round(change / it.prev * 10000) / 100;
    // A few funds publish no NAV on the list.
    if (hash64(world.seed(), "nav:" + it.in->code) % 10 == 0) {
      j["nav"] = nullptr;
    } else {
      // The NAV is derived from the close alone, so repeated requests agree. It stays within 0.2%
      // of the price before being rounded to one decimal.
      j["nav"] = std::round(it.bar.close * (1 + 0.002 * std::sin(it.bar.close)) * 10) / 10;
    }
    // Same scheme with four decimals of a percent: a price 5% above the base gives 5.
    j["threeMonthEarnRate"] = std::round((it.bar.close / it.three_months_ago - 1) * 1000000) / 10000;
    j["quant"] = static_cast<long long>(it.bar.volume);
    // Traded value in millions of won, rounded down.
    j["amonut"] = static_cast<long long>(std::floor(it.bar.close * it.bar.volume / 1e6));
    j["marketSum"] = static_cast<long long>(it.market_sum);
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json body;
  body["resultCode"] = "success";
  body["result"]["etfItemList"] = std::move(list);
  return body.dump();
}

// Keeps two kinds of gap apart: no value leaves the cell empty, NaN prints a dash. Both tests must
// come before the number is formatted.
std::string cell_text(const std::optional<double>& v, int decimals) {
  if (!v) return "";
  if (std::isnan(*v)) return "-";
  return wire::commas(*v, decimals);
}

// Gives labels such as 2025.12, with (E) appended for an estimated period.
std::string period_label(const figures::Period& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%02d", p.year, p.month);
  return std::string(buf) + (p.estimate ? "(E)" : "");
}

// A null instrument yields a complete page with a notice instead of the table. That branch must
// return before the code below dereferences the pointer. The requested code is escaped because it
// comes straight from the query.
std::string main_page(const World& world, const Instrument* in, const std::string& code) {
  std::string h =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html lang=\"ko\">\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\n<title>" +
      (in ? wire::html_escape(in->name) + " : " : std::string()) + "네이버페이 증권</title>\n</head>\n<body>\n";
  if (!in) {
    h += "<div class=\"noinfo\">\n<p>" + wire::html_escape(code) + " 종목에 대한 정보가 없습니다.</p>\n</div>\n";
    return h + "</body>\n</html>\n";
  }
  h += "<div class=\"wrap_company\">\n<h2><a href=\"#\">" + wire::html_escape(in->name) +
       "</a></h2>\n<div class=\"description\">"
       "<span class=\"code\">" +
       in->code + "</span></div>\n</div>\n";
  const figures::Table t = figures::naver_main(world, *in);
  // The two header groups must together span all the period columns: 4 annual periods out of 10
  // give colspans of 4 and 6. The annual group is written first, so the periods must also arrive
  // annual first.
  size_t annual = 0;
  for (const auto& p : t.periods) annual += p.quarter ? 0 : 1;
  h +=
      "<div class=\"section cop_analysis\">\n<div class=\"sub_section\">\n<h4 class=\"h_sub "
      "sub_tit7\"><em>기업실적분석</em></h4>\n"
      "<table summary=\"기업실적분석에 관한표이며 주요재무정보를 최근 연간 실적, 분기 실적에 따라 정보를 제공합니다.\" "
      "class=\"tb_type1 tb_num tb_type1_ifrs\">\n<caption>기업실적분석 테이블</caption>\n<thead>\n"
      "<tr class=\"t_line\">\n<th class=\"h_th2 th_cop_anal1\" rowspan=\"3\"><strong>주요재무정보</strong></th>\n"
      "<th class=\"h_th2 th_cop_anal2\" scope=\"col\" colspan=\"" +
      std::to_string(annual) +
      "\"><strong>최근 연간 실적</strong></th>\n<th class=\"h_th2 th_cop_anal3\" scope=\"col\" colspan=\"" +
      std::to_string(t.periods.size() - annual) + "\"><strong>최근 분기 실적</strong></th>\n</tr>\n<tr>\n";
  for (const auto& p : t.periods) h += "<th scope=\"col\" class=\"\">\n\t\t" + period_label(p) + "\n</th>\n";
  h += "</tr>\n<tr class=\"b_line\">\n";
  for (size_t i = 0; i < t.periods.size(); ++i)
    h += "<th scope=\"col\"><span class=\"txt_acd\">" + t.basis + "</span></th>\n";
  h += "</tr>\n</thead>\n<tbody>\n";
  // Continues the class numbering from the header cells, which use 1 to 3.
  int n = 4;
  for (const auto& row : t.rows) {
    h += "<tr>\n<th scope=\"row\" class=\"h_th2 th_cop_anal" + std::to_string(n++) + "\"><strong>" + row.title +
         "</strong></th>\n";
    // Cells are matched to periods by position, so a row must not hold more cells than there are
    // periods.
    for (size_t i = 0; i < row.cells.size(); ++i) {
      h += "<td class=\"" + std::string(t.periods[i].estimate ? "t_line cell_strong" : "") + "\">\n\t\t" +
           cell_text(row.cells[i], row.decimals) + "\n</td>\n";
    }
    h += "</tr>\n";
  }
  h += "</tbody>\n</table>\n</div>\n</div>\n</body>\n</html>\n";
  return h;
}

}  // namespace

// Both the .nhn and .naver spellings share one handler, so the two addresses cannot drift apart.
// The handlers refer to world, which must outlive the server.
void install_naver_finance(httplib::Server& s, const World& world, Knobs&) {
  auto etfs = [&world](const httplib::Request&, httplib::Response& res) {
    wire::set_euckr(res, etf_list(world), "text/plain");
  };
  s.Get(wire::route("naver_finance", "/api/sise/etfItemList.nhn"), etfs);
  s.Get(wire::route("naver_finance", "/api/sise/etfItemList.naver"), etfs);
  auto item_main = [&world](const httplib::Request& req, httplib::Response& res) {
    const std::string code = req.get_param_value("code");
    const Instrument* in = world.find(code);
    // An instrument of another kind, such as an ETF, is treated like an unknown code and gets the
    // notice page.
    if (in && in->kind != Kind::KrShare) in = nullptr;
    wire::set_euckr(res, main_page(world, in, code), "text/html");
  };
  s.Get(wire::route("naver_finance", "/item/main.naver"), item_main);
  s.Get(wire::route("naver_finance", "/item/main.nhn"), item_main);
}

}  // namespace sample_market
