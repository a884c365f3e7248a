// The local store: two screening runs of one day on the sample market with 100 ms per request
// (the second answered from the store plus the days after it), and the size of a full store of
// 1,100 codes with the longest histories kept.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "market_data/live_source.h"
#include "market_data/store.h"
#include "market_data/stored_reader.h"
#include "platform/env.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "platform/today.h"
#include "sample_market/server.h"
#include "screening/screening.h"

namespace {

// A Monday, so the weekday loop of the size benchmark ends with a bar on this very day. Both
// benchmarks use it in place of the real date, which keeps the stored date ranges the same on
// every run.
constexpr core::Date DAY{std::chrono::year{2027} / 1 / 4};

// The database and its write-ahead log.
double store_bytes(const std::filesystem::path& file) {
  // The error code serves the log alone: when SQLite has left no "-wal" file, it counts as 0
  // bytes. The size of the main file uses the throwing overload, so a missing database stops the
  // benchmark instead of reporting 0.
  std::error_code ec;
  auto wal = file;
  wal += "-wal";
  const auto w = std::filesystem::file_size(wal, ec);
  return static_cast<double>(std::filesystem::file_size(file) + (ec ? 0 : w));
}

// Empties the folder first: a database left by an earlier run would answer the run that is meant
// to start without one.
std::filesystem::path scratch(const char* name) {
  auto p = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p;
}

void BM_ScreeningTwiceWithStore(benchmark::State& state) {
  const auto dir = scratch("raon_bench_store");
  env::set("LOCALAPPDATA", storage::to_utf8(dir));
  storage::detail::reset();
  today::pin(DAY);
  sample_market::ServerOptions o;
  o.world.today = DAY;
  sample_market::SampleMarket market(o);
  market.start();
  market.knobs().set_latency(std::chrono::milliseconds(100));
  sources::point_all_at(market.address());
  // Without the reuse window: the second run asks for the days after the stored ones.
  market_data::StoredReaderOptions ro;
  // In seconds: the arguments registered below give 0 (no reuse) and 600 (ten minutes).
  ro.reuse_within = std::chrono::seconds(static_cast<long>(state.range(0)));
  auto store = std::make_shared<market_data::Store>(dir / "store.sqlite3");
  auto reader = std::make_shared<market_data::StoredReader>(market_data::make_live_reader(), store, ro);
  // screen_all_themes() takes no reader, so the one that goes through the store has to be
  // installed globally before the loop.
  market_data::set_reader(reader);
  for (auto _ : state) {
    double secs[2];
    std::uint64_t bytes[2], requests[2];
    size_t hits[2];
    for (int run = 0; run < 2; ++run) {
      // The market's counters only grow, so each run's share is the difference around the call.
      // They are read outside the timed span.
      const auto b0 = market.body_bytes();
      const auto r0 = market.requests();
      const auto t0 = std::chrono::steady_clock::now();
      hits[run] = screener::screen_all_themes().size();
      secs[run] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      bytes[run] = market.body_bytes() - b0;
      requests[run] = market.requests() - r0;
    }
    state.counters["first_s"] = secs[0];
    state.counters["second_s"] = secs[1];
    state.counters["first_bytes"] = static_cast<double>(bytes[0]);
    state.counters["second_bytes"] = static_cast<double>(bytes[1]);
    state.counters["first_requests"] = static_cast<double>(requests[0]);
    state.counters["second_requests"] = static_cast<double>(requests[1]);
    // Compares the number of hits only, not which stocks they are: 1 when both runs found equally
    // many.
    state.counters["same_hits"] = hits[0] == hits[1];
    state.counters["codes"] = static_cast<double>(store->code_count());
    state.counters["store_bytes"] = store_bytes(dir / "store.sqlite3");
  }
  // Puts a plain live reader back, so the global no longer holds this benchmark's store, and
  // unpins the date for whatever runs next.
  market_data::set_reader(market_data::make_live_reader());
  today::pin(std::nullopt);
  std::filesystem::remove_all(dir);
}
// One iteration, because in a second one the store would already be filled and "first" would no
// longer mean an empty store. Real time, because the waiting for answers uses hardly any CPU time.
BENCHMARK(BM_ScreeningTwiceWithStore)->Arg(0)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 1,100 codes of 12.1 years of bars (Open, High, Low, Close, Volume), written as whole fetches;
// with the argument 1 also 6.5 years of investor-flow rows for every code (only Korean codes have
// them, so this bounds the size from above).
void BM_StoreSizeFor1100Codes(benchmark::State& state) {
  const bool with_flow = state.range(0) != 0;
  const auto dir = scratch("raon_bench_store_size");
  for (auto _ : state) {
    market_data::Store store(dir / "store.sqlite3");
    // The fixed seed gives the same prices on every run with the same standard library, so two
    // measured sizes can be compared.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0, 0.015);
    // Calendar days: 12.1 years * 365.25 = 4,419 after the cut to a whole number, which leaves
    // about 3,150 bars once the weekends are skipped.
    const auto days = static_cast<long>(market_data::STORE_KEEP_YEARS * 365.25);
    for (int c = 0; c < 1100; ++c) {
      market_data::StoredSeries s;
      s.covered_from = DAY - std::chrono::days(days);
      s.fetched_on = DAY;
      s.bars.columns = {{"Open", {}}, {"High", {}}, {"Low", {}}, {"Close", {}}, {"Volume", {}}};
      double level = 10000;
      for (core::Date d = s.covered_from; d <= DAY; d += std::chrono::days(1)) {
        const auto wd = std::chrono::weekday{d};
        if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) continue;
        // A step of 0.015 takes 10,000 to 10,151. The exponential keeps the factor positive, and
        // rounding gives whole prices.
        level = std::round(level * std::exp(step(rng)));
        s.bars.dates.push_back(d);
        s.bars.columns[0].second.push_back(level);
        s.bars.columns[1].second.push_back(std::round(level * 1.01));
        s.bars.columns[2].second.push_back(std::round(level * 0.99));
        s.bars.columns[3].second.push_back(level);
        s.bars.columns[4].second.push_back(std::round(1e6 * std::exp(step(rng) * 20)));
      }
      char code[8];
      std::snprintf(code, sizeof code, "%06d", c);
      store.replace(code, s);
      if (!with_flow) continue;
      market_data::StoredFlow f;
      f.fetched_on = DAY;
      const core::Date flow_from =
          DAY - std::chrono::days(static_cast<long>(market_data::STORE_FLOW_KEEP_YEARS * 365.25));
      // A fixed base, not a running total: each row holds this plus its own day's foreign amount.
      const double held = 3e8;
      for (size_t i = 0; i < s.bars.dates.size(); ++i) {
        if (s.bars.dates[i] < flow_from) continue;
        const double foreign = std::round(2e5 * step(rng) * 50), inst = std::round(1e5 * step(rng) * 50);
        // The last value is a percentage with two decimals: foreign 120,000 gives 300,120,000 /
        // 6e8 = 0.5002, then 5002, then 50.02. The institutions' amount comes before the foreign
        // one.
        f.rows.push_back(market_data::FlowRow{s.bars.dates[i], inst, foreign, held + foreign,
                                              std::round((held + foreign) / 6e8 * 1e4) / 100});
      }
      store.replace_flow(code, f);
    }
    // Taken while the store is still open, so pages that are so far only in the log are counted
    // too.
    state.counters["store_bytes"] = store_bytes(dir / "store.sqlite3");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StoreSizeFor1100Codes)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
