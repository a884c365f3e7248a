// Yahoo Finance beyond the chart: the cookie (fc.yahoo.com), the crumb, the quote summary, the
// v7 quote, the PEG time series and the news stream, with the 401 "Invalid Crumb" of a request
// whose crumb does not belong to its cookie.
#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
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

// Reduces the spellings of a ticker to one key: "BRK.B", "BRK-B" and "brk/b" all become "BRKB".
// The map in install_yahoo_info is built and searched with this key.
std::string ticker_key(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '.' && c != '-' && c != '/') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Walks the Cookie header pair by pair and returns the first value under `name`: for "B=1;
// A3=d=xyz" and "A3" that is "d=xyz". An absent cookie and an empty one both give an empty string.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  const std::string all = req.get_header_value("Cookie");
  size_t p = 0;
  while (p < all.size()) {
    while (p < all.size() && (all[p] == ' ' || all[p] == ';')) ++p;
    const size_t end = all.find(';', p);
    const std::string pair = all.substr(p, end == std::string::npos ? std::string::npos : end - p);
    // rfind with position 0 tests for a prefix. The "=" belongs to it, so looking for "A3" doesn't
    // match "A3S=...", and an "=" inside the value is kept.
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    if (end == std::string::npos) break;
    p = end + 1;
  }
  return "";
}

// The crumb is computed from the seed and the cookie, so nothing has to be remembered between
// requests: getcrumb hands it out and crumb_ok works it out again. Another cookie leads to another
// hash, which is how a crumb stays tied to its own cookie.
std::string crumb_of(const World& world, const std::string& cookie) {
  static const char* A = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ0123456789";
  std::uint64_t h = hash64(world.seed(), "crumb:" + cookie);
  std::string c;
  // Reads the hash as base-57 digits, lowest first, for eleven characters. The third is a fixed
  // dot; the hash is still divided there, so that digit is dropped.
  for (int i = 0; i < 11; ++i, h /= 57) c += i == 2 ? '.' : A[h % 57];
  return c;
}

void send(httplib::Response& res, const ojson& j, int status = 200) {
  res.status = status;
  res.set_content(j.dump(), "application/json;charset=utf-8");
}

// On failure the 401 answer is already written, so a caller must return at once when this is
// false. An empty cookie is refused before the crumbs are compared.
bool crumb_ok(const World& world, const httplib::Request& req, httplib::Response& res) {
  const std::string cookie = cookie_value(req, "A3");
  if (!cookie.empty() && req.get_param_value("crumb") == crumb_of(world, cookie)) return true;
  send(res,
       {{"finance", {{"result", nullptr}, {"error", {{"code", "Unauthorized"}, {"description", "Invalid Crumb"}}}}}},
       401);
  return false;
}

// Every number as {raw, fmt}, as the service answers without formatted=false.
ojson wrap(const ojson& v) {
  // 1.5 becomes {"raw": 1.5, "fmt": "1.50"}. Integers are wrapped too, so 3 gets the text "3.00".
  if (v.is_number()) return {{"raw", v}, {"fmt", wire::fixed(v.get<double>(), 2)}};
  if (v.is_object()) {
    ojson o = ojson::object();
    // maxAge stays a plain number at whatever depth it occurs; all other members are wrapped
    // recursively.
    for (const auto& [k, x] : v.items()) o[k] = k == "maxAge" ? x : wrap(x);
    return o;
  }
  if (v.is_array()) {
    ojson a = ojson::array();
    for (const auto& x : v) a.push_back(wrap(x));
    return a;
  }
  // Strings, booleans and null pass through unchanged, so a missing figure remains null and isn't
  // turned into a pair.
  return v;
}

// A missing figure becomes JSON null, which keeps its key in the answer.
ojson opt(const std::optional<double>& v) {
  return v ? ojson(*v) : ojson();
}

// Builds the modules with plain numbers; the route handler wraps them afterwards unless the caller
// asked for unformatted ones. Handled for shares only, since the handler turns ETFs away first.
ojson quote_summary(const World& world, const Instrument& in) {
  const auto f = profiles::us_figures(world, in);
  ojson r;
  r["assetProfile"] = {{"city", in.hq},
                       {"country", f.country},
                       {"website", f.website.empty() ? ojson() : ojson(f.website)},
                       {"industry", in.sub_industry.empty() ? ojson() : ojson(in.sub_industry)},
                       {"sector", in.sector.empty() ? ojson() : ojson(in.sector)},
                       {"longBusinessSummary", profiles::us_summary_eng(in)},
                       {"fullTimeEmployees", f.employees},
                       {"companyOfficers", ojson::array()},
                       {"maxAge", 86400}};
  r["quoteType"] = {{"exchange", in.market == "NASDAQ" ? "NMS" : "NYQ"},
                    {"quoteType", "EQUITY"},
                    {"symbol", in.code},
                    {"longName", in.name}};
  // Missing figures differ by field: forwardPE becomes null, pegRatio an empty object. Earnings
  // per share are rounded to cents, so 6.127 is sent as 6.13.
  r["defaultKeyStatistics"] = {{"maxAge", 1},
                               {"forwardPE", opt(f.forward_pe)},
                               {"profitMargins", f.profit_margin},
                               {"sharesOutstanding", f.shares},
                               {"priceToBook", f.price_to_book},
                               {"netIncomeToCommon", std::round(f.net_ttm)},
                               {"trailingEps", std::round(f.eps * 100) / 100},
                               {"pegRatio", f.peg ? ojson(*f.peg) : ojson::object()}};
  // The yield is a fraction here, so 1.5 percent is sent as 0.015, and a share without a dividend
  // gets null. quote() sends the same yield as 1.5 and leaves the key out when there is none.
  r["summaryDetail"] = {{"maxAge", 1},
                        {"dividendYield", f.dividend_pct > 0 ? ojson(f.dividend_pct / 100) : ojson()},
                        {"trailingPE", opt(f.trailing_pe)},
                        {"forwardPE", opt(f.forward_pe)},
                        {"marketCap", std::round(f.market_cap)},
                        {"fiftyTwoWeekLow", f.low52},
                        {"fiftyTwoWeekHigh", f.high52},
                        {"currency", "USD"}};
  r["financialData"] = {{"maxAge", 86400},
                        {"currentPrice", f.price},
                        {"totalRevenue", std::round(f.revenue_ttm)},
                        {"returnOnEquity", f.roe},
                        {"freeCashflow", std::round(f.free_cashflow)},
                        {"revenueGrowth", std::round(f.revenue_growth * 1000) / 1000},
                        {"operatingMargins", f.operating_margin},
                        {"profitMargins", f.profit_margin},
                        {"financialCurrency", "USD"}};
  return r;
}

// Unlike quote_summary, this omits missing ratios instead of sending null, so readers must test
// for the key. An ETF gets just its price, names and 52-week range.
ojson quote(const World& world, const Instrument& in) {
  const auto f = profiles::us_figures(world, in);
  ojson q = {{"language", "en-US"},
             {"region", "US"},
             {"quoteType", in.kind == Kind::UsEtf ? "ETF" : "EQUITY"},
             {"currency", "USD"},
             {"regularMarketPrice", f.price},
             {"longName", in.name}};
  if (in.kind == Kind::UsShare) {
    if (f.trailing_pe) q["trailingPE"] = *f.trailing_pe;
    if (f.forward_pe) q["forwardPE"] = *f.forward_pe;
    if (f.dividend_pct > 0) q["dividendYield"] = std::round(f.dividend_pct * 100) / 100;
    q["priceToBook"] = f.price_to_book;
    q["epsTrailingTwelveMonths"] = std::round(f.eps * 100) / 100;
    q["marketCap"] = std::round(f.market_cap);
  }
  q["fiftyTwoWeekLow"] = f.low52;
  q["fiftyTwoWeekHigh"] = f.high52;
  // The instrument's own code, which may be spelled differently from the ticker in the request.
  q["symbol"] = in.code;
  return q;
}

}  // namespace

void install_yahoo_info(httplib::Server& s, const World& world, Knobs&) {
  // Shared because the handlers that use it outlive this function. It holds pointers to the
  // world's instruments, so those must stay where they are while the routes are in use. If two
  // codes reduce to the same key, the later one wins.
  auto by_ticker = std::make_shared<std::map<std::string, const Instrument*>>();
  for (const auto& in : world.instruments())
    if (in.kind == Kind::UsShare || in.kind == Kind::UsEtf) (*by_ticker)[ticker_key(in.code)] = &in;
  auto find = [by_ticker](const std::string& t) -> const Instrument* {
    auto it = by_ticker->find(ticker_key(t));
    return it == by_ticker->end() ? nullptr : it->second;
  };
  // Atomic because requests may be handled on several threads at once; each cookie request takes
  // its own number and hashes it into a token.
  auto serial = std::make_shared<std::atomic<std::uint64_t>>(0);

  // The cookie comes with a 404 page, as on the real host.
  s.Get(wire::route("yahoo_fc", "/"), [&world, serial](const httplib::Request&, httplib::Response& res) {
    const std::uint64_t n = ++*serial;
    // The remainder keeps the number to at most twelve digits. The token has an "=" of its own,
    // which cookie_value leaves in place.
    const std::string token =
        "d=AQABB" + std::to_string(hash64(world.seed(), "cookie" + std::to_string(n)) % 1000000000000ull);
    res.status = 404;
    res.set_header("Set-Cookie", "A3=" + token + "; Max-Age=31557600; Path=/; SameSite=None; HttpOnly");
    res.set_content("<html><body>404 Not Found</body></html>", "text/html");
  });
  for (const char* host : {"yahoo_query1", "yahoo_query2"})
    s.Get(wire::route(host, "/v1/test/getcrumb"), [&world](const httplib::Request& req, httplib::Response& res) {
      const std::string cookie = cookie_value(req, "A3");
      // Without the A3 cookie there is nothing to tie a crumb to, so the answer is 401 with an
      // empty body. Any non-empty A3 value gets a crumb, whether or not the cookie route issued
      // it.
      if (cookie.empty()) {
        res.status = 401;
        res.set_content("", "text/plain;charset=utf-8");
        return;
      }
      res.set_content(crumb_of(world, cookie), "text/plain;charset=utf-8");
    });

  for (const char* host : {"yahoo_query1", "yahoo_query2"})
    s.Get(wire::route(host, "/v10/finance/quoteSummary/([^/]+)"), [&world, find](const httplib::Request& req,
                                                                                 httplib::Response& res) {
      // Checked before the symbol, so a bad crumb gets 401 even for a ticker that doesn't exist.
      if (!crumb_ok(world, req, res)) return;
      const std::string sym = req.matches[1];
      const Instrument* in = find(sym);
      // Both cases are 404, but the text tells them apart: an ETF is known and has no
      // fundamentals, while an unknown ticker has no quote at all. The symbol is repeated as the
      // caller spelled it.
      if (!in || in->kind != Kind::UsShare) {
        const std::string what = in ? "No fundamentals data found for symbol: " : "Quote not found for symbol: ";
        send(res,
             {{"quoteSummary", {{"result", nullptr}, {"error", {{"code", "Not Found"}, {"description", what + sym}}}}}},
             404);
        return;
      }
      ojson r = quote_summary(world, *in);
      // Only the exact value "false" gives plain numbers; leaving the parameter out gives the
      // wrapped form.
      if (req.get_param_value("formatted") != "false") r = wrap(r);
      send(res, {{"quoteSummary", {{"result", ojson::array({r})}, {"error", nullptr}}}});
    });

  s.Get(wire::route("yahoo_query1", "/v7/finance/quote"),
        [&world, find](const httplib::Request& req, httplib::Response& res) {
          if (!crumb_ok(world, req, res)) return;
          ojson result = ojson::array();
          // The whole parameter is looked up as one ticker. If nothing is found, the answer is
          // still 200, with an empty result list.
          if (const Instrument* in = find(req.get_param_value("symbols"))) result.push_back(quote(world, *in));
          send(res, {{"quoteResponse", {{"result", result}, {"error", nullptr}}}});
        });

  s.Get(wire::route("yahoo_query1", "/ws/fundamentals-timeseries/v1/finance/timeseries/([^/]+)"),
        [&world, find](const httplib::Request& req, httplib::Response& res) {
          if (!crumb_ok(world, req, res)) return;
          const std::string sym = req.matches[1];
          // The meta part is sent for any symbol. The timestamp and ratio are added only for a
          // share that has a trailing PEG, so readers must expect an item without them.
          ojson item = {{"meta", {{"symbol", ojson::array({sym})}, {"type", ojson::array({"trailingPegRatio"})}}}};
          const Instrument* in = find(sym);
          if (in && in->kind == Kind::UsShare) {
            const auto f = profiles::us_figures(world, *in);
            if (f.trailing_peg) {
              // The ratio is dated thirty days before the world's today: for 2025-03-31 that is
              // 2025-03-01. The timestamp is midnight UTC of that day in seconds.
              const auto day = std::chrono::sys_days{world.today()} - std::chrono::days{30};
              item["timestamp"] =
                  ojson::array({std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count()});
              item["trailingPegRatio"] = ojson::array(
                  {{{"asOfDate", core::iso_date(day)},
                    {"periodType", "TTM"},
                    {"reportedValue",
                     {{"raw", std::round(*f.trailing_peg * 100) / 100}, {"fmt", wire::fixed(*f.trailing_peg, 2)}}}}});
            }
          }
          send(res, {{"timeseries", {{"result", ojson::array({item})}, {"error", nullptr}}}});
        });

  s.Post(wire::route("yahoo_finance", "/xhr/ncp"), [&world, find](const httplib::Request& req, httplib::Response& res) {
    // With exceptions switched off, malformed JSON comes back as a discarded value and is answered
    // with 400 below.
    const ojson body = ojson::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      send(res, {{"status", "ERROR"}, {"message", "bad request"}}, 400);
      return;
    }
    const ojson cfg = body.value("serviceConfig", ojson::object());
    // value() falls back to its default only when the key is absent; a key of the wrong type is
    // returned as it is. That is why cfg and tickers are tested again before use, as value()
    // throws on anything but an object.
    const ojson tickers = cfg.is_object() ? cfg.value("s", ojson::array()) : ojson::array();
    // A missing or non-integer snippetCount means 10. Zero or a negative number is accepted and
    // gives an empty stream.
    const long long count = cfg.is_object() && cfg.value("snippetCount", ojson(10)).is_number_integer()
                                ? cfg.value("snippetCount", ojson(10)).get<long long>()
                                : 10;
    ojson stream = ojson::array();
    // Only the first ticker counts. An unknown one, or a list that doesn't start with a string,
    // leaves the stream empty while the status stays OK.
    const Instrument* in = tickers.is_array() && !tickers.empty() && tickers[0].is_string()
                               ? find(tickers[0].get<std::string>())
                               : nullptr;
    if (in) {
      // Story links are built from the request's Host header, so they lead back to the address the
      // caller used.
      const std::string base = "http://" + req.get_header_value("Host") + "/yahoo_finance";
      long long n = 0;
      for (const auto& st : profiles::yahoo_stories(world, *in)) {
        if (n >= count) break;
        // One advertisement goes in after the first story and isn't counted: a count of 2 gives
        // story, ad, story. With a count of 1 the loop ends before reaching it.
        if (n == 1)
          stream.push_back({{"id", "ad-" + st.id},
                            {"ad", ojson::array({{{"type", "sponsored"}}})},
                            {"content", {{"title", "[Sample] Sponsored: open a brokerage account"}}}});
        // A story may lack either link; that field is then null rather than an object with an
        // empty address.
        ojson c = {{"id", st.id},
                   {"contentType", "STORY"},
                   {"title", st.title},
                   {"pubDate", st.pub_date},
                   {"displayTime", st.pub_date},
                   {"provider", {{"displayName", st.provider}, {"url", base + "/"}}},
                   {"canonicalUrl", st.canonical_url.empty() ? ojson() : ojson{{"url", base + st.canonical_url}}},
                   {"clickThroughUrl", st.click_url.empty() ? ojson() : ojson{{"url", base + st.click_url}}}};
        stream.push_back({{"id", st.id}, {"content", c}});
        ++n;
      }
    }
    send(res, {{"data", {{"tickerStream", {{"stream", stream}, {"nextPage", false}}}}}, {"status", "OK"}});
  });

  s.Get(wire::route("yahoo_finance", "/news/sample-([0-9]+)\\.html"),
        [](const httplib::Request& req, httplib::Response& res) {
          // Any run of digits gets a page, since the number is only printed in the heading and not
          // looked up among the stories.
          res.set_content(
              "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sample story</title></head>"
              "<body><h1>Sample story " +
                  std::string(req.matches[1]) +
                  "</h1><p>This story was made up by the sample market for demonstrations; it is not real news."
                  "</p></body></html>\n",
              "text/html; charset=utf-8");
        });
}

}  // namespace sample_market
