// The chart answers of one screening entry (1.3 years of daily bars) read from the body, the
// request aside: a US share's Yahoo chart JSON, a Korean share's Naver chart XML and its
// date-range array text, taken once from the sample market.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "market_data/live_detail.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "sample_market/server.h"

namespace {

struct Answers {
  http::Response yahoo, naver, naver_range;
  std::string us_code, kr_code;
  core::Date start, end;
};

const Answers& answers() {
  // Never destroyed: the market's threads may still be closing connections at exit.
  static const Answers* a = [] {
    auto* m = new sample_market::SampleMarket();
    m->start();
    sources::point_all_at(m->address());
    auto* out = new Answers;
    out->us_code = m->world().of_kind(sample_market::Kind::UsShare).front()->code;
    out->kr_code = m->world().of_kind(sample_market::Kind::KrShare).front()->code;
    out->end = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    out->start = out->end - std::chrono::days{474};  // the screening period
    http::Session s;
    http::Options y;
    y.headers = {{"User-Agent", market_data::live::BROWSER_UA}, {"Accept", "application/json"}};
    y.query = {{"period1", std::to_string(std::chrono::sys_seconds{out->start}.time_since_epoch().count())},
               {"period2", std::to_string(std::chrono::sys_seconds{out->end}.time_since_epoch().count() + 86400)},
               {"interval", "1d"},
               {"events", "div,splits"},
               {"includeAdjustedClose", "true"}};
    out->yahoo = s.get(sources::url("yahoo_chart", "/v8/finance/chart/" + out->us_code), y);
    http::Options n;
    n.headers = {{"User-Agent", market_data::live::BROWSER_UA}, {"Referer", "https://finance.naver.com/"}};
    n.query = {{"symbol", out->kr_code}, {"timeframe", "day"}, {"count", "476"}, {"requestType", "0"}};
    out->naver = s.get(sources::url("naver_fchart", "/sise.nhn"), n);
    n.query = {{"symbol", out->kr_code},
               {"requestType", "1"},
               {"startTime", market_data::live::yyyymmdd(out->start)},
               {"endTime", market_data::live::yyyymmdd(out->end)},
               {"timeframe", "day"}};
    out->naver_range = s.get(sources::url("naver_api", "/siseJson.naver"), n);
    return out;
  }();
  return *a;
}

void BM_parse_yahoo_chart(benchmark::State& state) {
  const Answers& a = answers();
  size_t bars = 0;
  for (auto _ : state) {
    // A copy as the HTTP layer hands a body over, with its spare bytes (the reader may use them).
    http::Response r;
    r.body.reserve(a.yahoo.body.size() + http::BODY_SLACK);
    r = a.yahoo;
    market_data::Bars b = market_data::live::yahoo_chart_bars(r, a.us_code, a.start, a.end);
    bars = b.dates.size();
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.yahoo.body.size()));
  state.SetLabel(std::to_string(a.yahoo.body.size()) + " bytes, " + std::to_string(bars) + " bars");
}
BENCHMARK(BM_parse_yahoo_chart)->Unit(benchmark::kMicrosecond);

void BM_parse_naver_chart(benchmark::State& state) {
  const Answers& a = answers();
  size_t bars = 0;
  for (auto _ : state) {
    market_data::Bars b = market_data::live::naver_xml_bars(a.naver.body, a.start, a.end);
    bars = b.dates.size();
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.naver.body.size()));
  state.SetLabel(std::to_string(a.naver.body.size()) + " bytes, " + std::to_string(bars) + " bars");
}
BENCHMARK(BM_parse_naver_chart)->Unit(benchmark::kMicrosecond);

// The first fallback: the date-range array text of the same bars.
void BM_parse_naver_range_chart(benchmark::State& state) {
  const Answers& a = answers();
  size_t bars = 0;
  for (auto _ : state) {
    market_data::Bars b = market_data::live::naver_range_bars(a.naver_range, a.start, a.end);
    bars = b.dates.size();
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.naver_range.body.size()));
  state.SetLabel(std::to_string(a.naver_range.body.size()) + " bytes, " + std::to_string(bars) + " bars");
}
BENCHMARK(BM_parse_naver_range_chart)->Unit(benchmark::kMicrosecond);

}  // namespace
