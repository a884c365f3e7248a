// 1,000 daily-bar series through 20 threads from the sample market with 50 ms latency per request,
// through the live reader and the real HTTP client. With perfect overlap the wall time is
// 1,000 x 50 ms / 20 = 2.5 s; the server counts the connections it accepted, so reuse shows as
// far fewer connections than requests.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "market_data/live_source.h"
#include "platform/sources.h"
#include "sample_market/server.h"

namespace {

constexpr size_t SERIES = 1000;
constexpr int THREADS = 20;
constexpr auto LATENCY = std::chrono::milliseconds(50);

sample_market::SampleMarket& market() {
  // Never destroyed: its threads may still be finishing keep-alive connections at exit.
  static auto* m = [] {
    auto* mk = new sample_market::SampleMarket();
    mk->start();
    return mk;
  }();
  return *m;
}

// Korean shares and US shares taken in turn, so both chart services are exercised.
std::vector<std::string> series_codes(const sample_market::World& world) {
  const auto kr = world.of_kind(sample_market::Kind::KrShare);
  const auto us = world.of_kind(sample_market::Kind::UsShare);
  std::vector<std::string> list;
  for (size_t i = 0; list.size() < SERIES && (i < kr.size() || i < us.size()); ++i) {
    if (i < kr.size()) list.push_back(kr[i]->code);
    if (i < us.size() && list.size() < SERIES) list.push_back(us[i]->code);
  }
  return list;
}

void BM_DailyBars1000Through20Threads(benchmark::State& state) {
  auto& m = market();
  sources::point_all_at(m.address());
  const std::vector<std::string> list = series_codes(m.world());
  const core::Date end = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const core::Date start = end - std::chrono::days{474};  // the screening period (1.3 years)

  for (auto _ : state) {
    market_data::LiveReader reader;
    // No warm-up: the first requests pay for opening connections, as a screening run does.
    m.knobs().set_latency(LATENCY);
    const auto conn0 = m.connections_accepted();
    const auto req0 = m.requests();
    std::atomic<int> next{0}, failed{0}, empty{0};
    std::atomic<long> bars{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t)
      workers.emplace_back([&] {
        for (int i; (i = next++) < static_cast<int>(list.size());) {
          try {
            auto b = reader.daily(list[static_cast<size_t>(i)], start, end);
            if (b.empty()) ++empty;
            bars += static_cast<long>(b.dates.size());
          } catch (const std::exception&) {
            ++failed;
          }
        }
      });
    for (auto& w : workers) w.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.knobs().set_latency(std::chrono::milliseconds(0));
    state.SetIterationTime(wall);

    const double connections = static_cast<double>(m.connections_accepted() - conn0);
    const double requests = static_cast<double>(m.requests() - req0);
    const double bound = static_cast<double>(SERIES) * std::chrono::duration<double>(LATENCY).count() / THREADS;
    state.counters["wall_s"] = wall;
    state.counters["bound_s"] = bound;
    state.counters["vs_bound_pct"] = (wall / bound - 1.0) * 100.0;
    state.counters["series"] = static_cast<double>(list.size());
    state.counters["requests"] = requests;
    state.counters["connections"] = connections;
    state.counters["failed"] = failed.load();
    state.counters["empty"] = empty.load();
    state.counters["bars"] = static_cast<double>(bars.load());
    std::printf(
        "bench_http: %zu series, %d threads, %lld ms latency: wall %.3f s vs bound %.3f s (%+.1f%%); "
        "%.0f requests over %.0f connections (%s); %d failed, %d empty\n",
        list.size(), THREADS, static_cast<long long>(LATENCY.count()), wall, bound, (wall / bound - 1.0) * 100.0,
        requests, connections, connections < requests ? "reused" : "not reused", failed.load(), empty.load());
  }
}

BENCHMARK(BM_DailyBars1000Through20Threads)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
