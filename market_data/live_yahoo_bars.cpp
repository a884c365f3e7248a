// US daily bars from the Yahoo chart API (v8). Parallel arrays of timestamps and quotes; a bar's
// date is the exchange's local date of its timestamp; nulls mark gaps.
#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "market_data/live_detail.h"
#include "market_data/polite.h"
#include "market_data/live_source.h"
#include "platform/sources.h"

namespace market_data::live {

namespace {

using json = nlohmann::json;
using std::chrono::days;
using std::chrono::sys_seconds;

// n-th (1-based) Sunday of a month, or the last one for n = 0.
std::chrono::sys_days sunday(int y, unsigned m, unsigned n) {
  using namespace std::chrono;
  if (n == 0) return sys_days{year{y} / month{m} / Sunday[last]};
  return sys_days{year{y} / month{m} / Sunday[n]};
}

// UTC offset of New York at an instant (US daylight-saving rules since 1987; 2007 onwards the
// second Sunday of March to the first Sunday of November, changes at 02:00 local).
std::chrono::seconds new_york_offset(sys_seconds t) {
  using namespace std::chrono;
  int y = static_cast<int>(year_month_day{floor<days>(t)}.year());
  sys_seconds begin, end;
  if (y >= 2007) {
    begin = sys_seconds{sunday(y, 3, 2)} + hours(7);  // 02:00 EST = 07:00 UTC
    end = sys_seconds{sunday(y, 11, 1)} + hours(6);   // 02:00 EDT = 06:00 UTC
  } else {
    begin = sys_seconds{sunday(y, 4, 1)} + hours(7);
    end = sys_seconds{sunday(y, 10, 0)} + hours(6);
  }
  return (t >= begin && t < end) ? -hours(4) : -hours(5);
}

std::optional<double> cell(const json& arr, size_t i) {
  if (!arr.is_array() || i >= arr.size() || !arr[i].is_number()) return std::nullopt;
  return arr[i].get<double>();
}

double round_to(double v, int decimals) {
  if (decimals < 0 || decimals > 8 || std::isnan(v)) return v;
  double f = std::pow(10.0, decimals);
  return std::round(v * f) / f;
}

std::string describe_error(const json& j) {
  try {
    const auto& e = j.at("chart").at("error");
    if (e.is_object()) {
      std::string code = e.value("code", "");
      std::string desc = e.value("description", "");
      return code.empty() ? desc : code + " - " + desc;
    }
  } catch (...) {
  }
  return "";
}

bool has_chart_error(const json& j) {
  return j.is_object() && j.contains("chart") && j["chart"].is_object() && j["chart"].contains("error") &&
         j["chart"]["error"].is_object();
}

}  // namespace

Bars yahoo_daily(http::Session& s, const std::string& raw_ticker, core::Date start, core::Date end) {
  const std::string ticker = us_ticker(raw_ticker);
  const std::string what = "미국 시세(" + ticker + ")를 가져오지 못했습니다";
  if (ticker.empty()) fail(what, "종목 코드가 비어 있습니다");
  http::Options o = request_options();
  o.headers = {{"User-Agent", BROWSER_UA}, {"Accept", "application/json,text/plain,*/*"}};
  auto period1 = std::chrono::sys_seconds{start}.time_since_epoch().count();
  // period2 is exclusive: the day after `end`, so the end date's bar is included.
  auto period2 = std::chrono::sys_seconds{end + days{1}}.time_since_epoch().count();
  o.query = {{"period1", std::to_string(period1)},
             {"period2", std::to_string(period2)},
             {"interval", "1d"},
             {"events", "div,splits"},
             {"includeAdjustedClose", "true"}};
  http::Response r;
  try {
    r = polite_get(s, "yahoo_chart", sources::url("yahoo_chart", "/v8/finance/chart/" + http::escape(ticker)), o);
  } catch (const http::Error& e) {
    fail(what, e.what());
  }
  if (r.status == 429 || r.body.find("Too Many Requests") != std::string::npos)
    fail(what, "Yahoo Finance가 요청이 너무 많다며 요청을 제한했습니다 (HTTP " + std::to_string(r.status) +
                   "). 잠시 후 다시 시도하세요");
  if (looks_like_html(r.body) || r.body.find("Will be right back") != std::string::npos)
    fail(what, "시세 데이터 대신 HTML 페이지가 왔습니다 (HTTP " + std::to_string(r.status) + ")");
  json j = json::parse(r.body, nullptr, false);
  if (j.is_discarded()) {
    if (!r.ok()) {
      try {
        r.raise_for_status();
      } catch (const http::Error& e) {
        fail(what, e.what());
      }
    }
    fail(what, "시세 응답이 올바른 JSON이 아닙니다 (잘렸거나 형식이 다름)");
  }
  // Unknown or delisted symbol (404 "No data found") and a range without bars (400 "Data doesn't
  // exist") both mean: nothing for this code.
  if ((r.status == 404 || r.status == 400) && has_chart_error(j)) return {};
  if (!r.ok()) {
    std::string desc = describe_error(j);
    try {
      r.raise_for_status();
    } catch (const http::Error& e) {
      fail(what, std::string(e.what()) + (desc.empty() ? "" : " (" + desc + ")"));
    }
  }
  const json* result = nullptr;
  try {
    const auto& res = j.at("chart").at("result");
    if (res.is_array() && !res.empty()) result = &res[0];
  } catch (...) {
  }
  if (!result) {
    std::string desc = describe_error(j);
    if (desc.find("No data found") != std::string::npos) return {};
    fail(what, desc.empty() ? "시세 응답에 chart.result가 없습니다" : desc);
  }
  if (!result->contains("timestamp") || !(*result)["timestamp"].is_array()) return {};  // no bars in range
  const json& ts = (*result)["timestamp"];
  const json empty = json::array();
  const json* quote = &empty;
  try {
    quote = &result->at("indicators").at("quote").at(0);
  } catch (...) {
    fail(what, "시세 응답에 indicators.quote가 없습니다");
  }
  const json* adj = nullptr;
  try {
    adj = &result->at("indicators").at("adjclose").at(0).at("adjclose");
  } catch (...) {
  }
  const json& meta = result->contains("meta") ? (*result)["meta"] : empty;
  int hint = meta.is_object() && meta.contains("priceHint") && meta["priceHint"].is_number_integer()
                 ? meta["priceHint"].get<int>()
                 : 2;
  std::string zone = meta.is_object() ? meta.value("exchangeTimezoneName", "") : "";
  long gmtoffset = meta.is_object() && meta.contains("gmtoffset") && meta["gmtoffset"].is_number_integer()
                       ? meta["gmtoffset"].get<long>()
                       : 0;
  auto arr = [&](const char* k) -> const json& { return quote->contains(k) ? (*quote)[k] : empty; };
  const json &jo = arr("open"), &jh = arr("high"), &jl = arr("low"), &jc = arr("close"), &jv = arr("volume");

  struct Row {
    double o, h, l, c, v, a;
  };
  std::map<core::Date, Row> rows;  // a later bar of the same local date (the live bar) wins
  for (size_t i = 0; i < ts.size(); ++i) {
    if (!ts[i].is_number()) continue;
    auto close = cell(jc, i);
    if (!close) continue;  // a gap
    sys_seconds t{std::chrono::seconds{ts[i].get<long long>()}};
    std::chrono::seconds off =
        (zone.empty() || zone == "America/New_York") ? new_york_offset(t) : std::chrono::seconds{gmtoffset};
    core::Date d = std::chrono::floor<days>(t + off);
    if (d < start || d > end) continue;  // the API may append the latest price past period2
    constexpr double nan = core::NaN;
    Row row{round_to(cell(jo, i).value_or(nan), hint),
            round_to(cell(jh, i).value_or(nan), hint),
            round_to(cell(jl, i).value_or(nan), hint),
            round_to(*close, hint),
            cell(jv, i).value_or(nan),
            adj ? cell(*adj, i).value_or(nan) : nan};
    rows[d] = row;
  }
  std::vector<core::Date> dates;
  std::vector<std::vector<double>> cols(adj ? 6 : 5);
  for (const auto& [d, row] : rows) {
    dates.push_back(d);
    cols[0].push_back(row.o);
    cols[1].push_back(row.h);
    cols[2].push_back(row.l);
    cols[3].push_back(row.c);
    cols[4].push_back(row.v);
    if (adj) cols[5].push_back(row.a);
  }
  return make_bars(std::move(dates), std::move(cols), {"Open", "High", "Low", "Close", "Volume", "Adj Close"});
}

}  // namespace market_data::live
