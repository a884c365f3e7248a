// api.nasdaq.com stock screener: table mode (paged, by market cap, caps with commas) and download
// mode (every row, by symbol, caps as plain decimals). Only browser-like clients are served.
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "sample_market/knobs.h"
#include "sample_market/listings.h"
#include "sample_market/wire.h"
#include "sample_market/world.h"

namespace sample_market {

namespace {

using nlohmann::ordered_json;

// Builds the status block for answers that carry rows. rCode lives in the body and is separate
// from the HTTP status, and ordered_json keeps the keys in the order written here.
ordered_json status_ok() {
  return ordered_json{{"rCode", 200}, {"bCodeMessage", nullptr}, {"developerMessage", nullptr}};
}

// A few small listings (warrants and the like) have no market cap on the screener.
bool no_cap(const World& world, const Instrument& in) {
  // The choice depends on the seed and the code alone, so table and download mode blank the same
  // listings. About one unnamed listing in 60 is hit, a named one never.
  return !in.named && hash64(world.seed(), "nocap:" + in.code) % 60 == 0;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Turns the exchange list into rows, then sorts and wraps them in one of two layouts chosen by the
// download flag. A client that fails the agent check gets a bare 403 before any parameter is read.
void screener(const World& world, const httplib::Request& req, httplib::Response& res) {
  if (!wire::browser_agent(req)) {
    res.status = 403;
    return;
  }
  std::vector<std::string> exchanges;
  {
    // Splits on '|' by hand. The last piece has no separator, so min() turns npos into the
    // string's length: "nasdaq|nyse" gives a=0, b=6, then a=7, b=11, then a=12, which ends the
    // loop. An absent parameter yields one empty piece that matches nothing.
    const std::string e = req.get_param_value("exchange");
    size_t a = 0;
    while (a <= e.size()) {
      const size_t b = std::min(e.find('|', a), e.size());
      const std::string x = lower(e.substr(a, b - a));
      if (x == "nasdaq") exchanges.push_back("NASDAQ");
      if (x == "nyse") exchanges.push_back("NYSE");
      if (x == "amex") exchanges.push_back("AMEX");
      a = b + 1;
    }
  }
  // Unknown names were dropped silently above, so this error needs a request with no recognised
  // exchange at all. The HTTP status is left alone, and the refusal shows in rCode 400 with null
  // data.
  if (exchanges.empty()) {
    ordered_json body{{"data", nullptr},
                      {"message", nullptr},
                      {"status",
                       {{"rCode", 400},
                        {"bCodeMessage", ordered_json::array({{{"code", 1001}, {"errorMessage", "Invalid exchange"}}})},
                        {"developerMessage", nullptr}}}};
    res.set_content(body.dump(), "application/json; charset=utf-8");
    return;
  }
  std::vector<listings::Row> rows;
  for (const auto& e : exchanges) {
    auto r = listings::us_exchange(world, e);
    rows.insert(rows.end(), r.begin(), r.end());
  }
  const bool download = lower(req.get_param_value("download")) == "true";
  // Shared by both layouts, so prices and changes read alike in them. A close of 102 after 100
  // gives a netchange of 2.00 and a pctchange of 2.000%; a previous close of zero would divide by
  // zero, so pct falls back to 0.
  auto row_json = [&](const listings::Row& r) {
    const double change = r.quote.bar.close - r.quote.prev_close;
    const double pct = r.quote.prev_close > 0 ? change / r.quote.prev_close * 100 : 0;
    ordered_json j;
    j["symbol"] = listings::screener_symbol(r.in->code);
    // Unnamed listings get a trailing blank after "Stock", so whoever compares names has to trim
    // them.
    j["name"] = r.in->name + (r.in->named ? " Common Stock" : " Common Stock ");
    j["lastsale"] = "$" + wire::fixed(r.quote.bar.close, 2);
    j["netchange"] = change == 0 ? "UNCH" : wire::fixed(change, 2);
    j["pctchange"] = change == 0 ? "--" : wire::fixed(pct, 3) + "%";
    if (download) {
      j["volume"] = wire::fixed(r.quote.bar.volume, 0);
      // A missing cap is an empty string here but "NA" in table mode, so a reader needs to handle
      // both before parsing a number.
      j["marketCap"] = no_cap(world, *r.in) ? "" : wire::fixed(r.market_value, 2);
      j["country"] = "United States";
      j["ipoyear"] = "";
      j["industry"] = r.in->sub_industry;
      j["sector"] = r.in->sector;
    } else {
      j["marketCap"] = no_cap(world, *r.in) ? "NA" : wire::commas(std::round(r.market_value), 0);
    }
    j["url"] = "/market-activity/stocks/" + lower(listings::screener_symbol(r.in->code));
    return j;
  };
  ordered_json body;
  if (download) {
    // Orders by the listing's own code, not by the converted symbol that is printed, so the two
    // orders can differ where the conversion changes a character.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const listings::Row& a, const listings::Row& b) { return a.in->code < b.in->code; });
    ordered_json list = ordered_json::array();
    for (const auto& r : rows) list.push_back(row_json(r));
    body["data"] = {{"asOf", nullptr},
                    {"headers",
                     {{"symbol", "Symbol"},
                      {"name", "Name"},
                      {"lastsale", "Last Sale"},
                      {"netchange", "Net Change"},
                      {"pctchange", "% Change"},
                      {"marketCap", "Market Cap"},
                      {"country", "Country"},
                      {"ipoyear", "IPO Year"},
                      {"volume", "Volume"},
                      {"sector", "Sector"},
                      {"industry", "Industry"},
                      {"url", "Url"}}},
                    {"rows", std::move(list)}};
  } else {
    // Listings whose cap is hidden are still placed by their real market value, so an "NA" row can
    // stand between two rows with figures.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const listings::Row& a, const listings::Row& b) { return a.market_value > b.market_value; });
    // Missing, unreadable or negative values fall back to 25 and 0, while a limit of 0 is kept and
    // returns no rows. With limit 50 and offset 100 the loop emits indexes 100 to 149, and an
    // offset past the end gives an empty list.
    long long limit = wire::parse_int(req.get_param_value("limit")).value_or(25);
    long long offset = wire::parse_int(req.get_param_value("offset")).value_or(0);
    if (limit < 0) limit = 25;
    if (offset < 0) offset = 0;
    ordered_json list = ordered_json::array();
    for (size_t i = static_cast<size_t>(offset); i < rows.size() && i < static_cast<size_t>(offset + limit); ++i)
      list.push_back(row_json(rows[i]));
    // totalrecords counts the rows before paging, so a client can work out how many pages to ask
    // for.
    body["data"] = {{"filters", nullptr},
                    {"table",
                     {{"asOf", nullptr},
                      {"headers",
                       {{"symbol", "Symbol"},
                        {"name", "Name"},
                        {"lastsale", "Last Sale"},
                        {"netchange", "Net Change"},
                        {"pctchange", "% Change"},
                        {"marketCap", "Market Cap"}}},
                      {"rows", std::move(list)}}},
                    {"totalrecords", rows.size()},
                    {"asof", "Last price as of " + wire::iso(world.last_trading_day(Kind::UsShare))}};
  }
  body["message"] = nullptr;
  body["status"] = status_ok();
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

}  // namespace

// The handler keeps a reference to world, so world must outlive the server.
void install_nasdaq_api(httplib::Server& s, const World& world, Knobs&) {
  s.Get(wire::route("nasdaq_api", "/api/screener/stocks"),
        [&world](const httplib::Request& req, httplib::Response& res) { screener(world, req, res); });
}

}  // namespace sample_market
