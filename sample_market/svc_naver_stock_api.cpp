// api.stock.naver.com: the world-stock ranking of an exchange by market value, paged.
#include <httplib.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "sample_market/knobs.h"
#include "sample_market/listings.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

// A class share loses its dot and has the class letter lowered before the market suffix goes on,
// so BRK.B on NYSE becomes BRKb.N. A market other than NASDAQ and NYSE takes .A.
std::string reuters_code(const Instrument& in) {
  const char* suffix = in.market == "NASDAQ" ? ".O" : in.market == "NYSE" ? ".N" : ".A";
  std::string base = in.code;
  if (const size_t dot = base.find('.'); dot != std::string::npos) {
    std::string cls = base.substr(dot + 1);
    for (auto& c : cls) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    base = base.substr(0, dot) + cls;  // BRK.B -> BRKb
  }
  return base + suffix;
}

// "4조 1,987억 USD", and below 1억 in hundredths of 억 ("0.04억 USD"): 조 = 10^12, 억 = 10^8.
std::string hangeul_amount(double usd) {
  const double jo = std::floor(usd / 1e12);
  // The remainder below one 조, in whole 억, rounded down: 4,198,700,000,000 gives jo 4 and eok
  // 1987. An exact 4조 gives eok 0, and the 억 part is then left out.
  const double eok = std::floor(std::fmod(usd, 1e12) / 1e8);
  if (jo >= 1) return wire::commas(jo, 0) + "조" + (eok >= 1 ? " " + wire::commas(eok, 0) + "억" : "") + " USD";
  if (eok >= 1) return wire::commas(eok, 0) + "억 USD";
  return wire::fixed(usd / 1e8, 2) + "억 USD";
}

void ranking(const World& world, const httplib::Request& req, httplib::Response& res) {
  const std::string exchange = req.matches[1];
  // The comparison is case-sensitive while the route admits either case, so "nasdaq" gets this 409
  // too. The route admits letters only, so the name needs no JSON escaping in the message.
  if (exchange != "NASDAQ" && exchange != "NYSE" && exchange != "AMEX") {
    res.status = 409;
    res.set_content("{\"code\":\"StockConflict\",\"message\":\"Not Exist Exchange [" + exchange + "]\"}",
                    "application/json;charset=UTF-8");
    return;
  }
  long long page = wire::parse_int(req.get_param_value("page")).value_or(1);
  long long size = wire::parse_int(req.get_param_value("pageSize")).value_or(20);
  if (page < 1) page = 1;
  if (size < 1) size = 20;
  const auto rows = listings::us_exchange(world, exchange);
  nlohmann::ordered_json stocks = nlohmann::ordered_json::array();
  // Pages count from 1: page 3 of 20 starts at row 40 and ends at row 59. A page past the end
  // gives an empty "stocks" array with status 200, still with the full totalCount.
  const size_t from = static_cast<size_t>((page - 1) * size);
  for (size_t i = from; i < rows.size() && i < from + static_cast<size_t>(size); ++i) {
    const auto& r = rows[i];
    const Instrument& in = *r.in;
    const double change = r.quote.bar.close - r.quote.prev_close;
    nlohmann::ordered_json j;
    j["stockType"] = "worldstock";
    j["stockEndType"] = "stock";
    j["reutersCode"] = reuters_code(in);
    j["symbolCode"] = in.code;
    j["stockName"] = in.name_kor;
    j["stockNameEng"] = in.name;
    j["nationType"] = "USA";
    j["stockExchangeType"] = {{"code", in.market == "NASDAQ" ? "NSQ"
                                       : in.market == "NYSE" ? "NYS"
                                                             : "AMX"},
                              {"nameEng", in.market},
                              {"nationType", "USA"}};
    j["closePrice"] = wire::commas(r.quote.bar.close, 2);
    j["compareToPreviousClosePrice"] = wire::commas(change, 2);
    // The direction code follows the sign of the unrounded change, so a tiny rise can show as 0.00
    // and still be RISING.
    j["compareToPreviousPrice"] =
        change > 0   ? nlohmann::ordered_json{{"code", "2"}, {"text", "상승"}, {"name", "RISING"}}
        : change < 0 ? nlohmann::ordered_json{{"code", "5"}, {"text", "하락"}, {"name", "FALLING"}}
                     : nlohmann::ordered_json{{"code", "3"}, {"text", "보합"}, {"name", "EVEN"}};
    // Percent of the previous close: from 100 to 102 gives 2.00. A previous close of zero gives
    // 0.00 instead of a division by zero.
    j["fluctuationsRatio"] = wire::fixed(r.quote.prev_close > 0 ? change / r.quote.prev_close * 100 : 0, 2);
    // marketValue is in thousands of dollars; the service leaves the dollar figure off some items.
    const double thousands = std::round(r.market_value / 1000);
    j["marketValue"] = wire::commas(thousands, 0);
    // The choice hangs on the seed and the code alone, so a given share has or lacks this field on
    // every request. Clients must cope with its absence.
    if (hash64(world.seed(), "naver-full-cap:" + in.code) % 3 != 0)
      j["marketValueFull"] = wire::commas(std::round(r.market_value), 0);
    // Built from the rounded thousands, so this text agrees with marketValue rather than with the
    // finer marketValueFull.
    j["marketValueHangeul"] = hangeul_amount(thousands * 1000);
    if (in.industry_kor.empty()) {
      j["industryCodeType"] = nullptr;
    } else {
      j["industryCodeType"] = {{"code", in.industry_code}, {"industryGroupKor", in.industry_kor}};
    }
    stocks.push_back(std::move(j));
  }
  nlohmann::ordered_json body;
  body["stocks"] = std::move(stocks);
  body["totalCount"] = rows.size();
  body["page"] = page;
  body["pageSize"] = size;
  res.set_content(body.dump(), "application/json;charset=UTF-8");
}

}  // namespace

void install_naver_stock_api(httplib::Server& s, const World& world, Knobs&) {
  // The handler keeps a reference to the world, which must therefore outlive the server.
  s.Get(wire::route("naver_stock_api", "/stock/exchange/([A-Za-z]+)/marketValue"),
        [&world](const httplib::Request& req, httplib::Response& res) { ranking(world, req, res); });
}

}  // namespace sample_market
