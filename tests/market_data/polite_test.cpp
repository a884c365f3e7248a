// Pacing and throttle waits of the live sources, against the sample market's rate limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "market_data/live_source.h"
#include "market_data/polite.h"
#include "platform/sources.h"
#include "platform/today.h"
#include "sample_market/server.h"

namespace {

using core::Date;
// The one date used for the pinned clock, the market's last day and the requested range, so
// results do not depend on when the tests run.
constexpr Date DAY{std::chrono::year{2027} / 1 / 4};

// The text is a comma-separated list of service=rate/concurrency, where the rate may be a
// fraction.
TEST(Paces, ReadFromTheSettingText) {
  market_data::load_paces("naver_fchart=10/4, yahoo_chart=2.5/1");
  EXPECT_EQ(market_data::pace_of("naver_fchart").per_second, 10);
  EXPECT_EQ(market_data::pace_of("naver_fchart").concurrency, 4);
  EXPECT_EQ(market_data::pace_of("yahoo_chart").per_second, 2.5);
  EXPECT_EQ(market_data::pace_of("yahoo_chart").concurrency, 1);
  // In turn: no "=", no "/", an empty name, a negative rate, a word for a number, and one part too
  // many.
  for (const char* bad : {"naver_fchart", "naver_fchart=10", "=1/1", "x=-1/2", "x=1/two", "x=1/2/3"})
    EXPECT_THROW(market_data::load_paces(bad), std::invalid_argument) << bad;
  // A bad text changes nothing.
  EXPECT_EQ(market_data::pace_of("yahoo_chart").per_second, 2.5);
  // Paces are process-wide, so they go back to the default for the tests that follow.
  for (const char* s : {"naver_fchart", "yahoo_chart"}) market_data::set_pace(s, market_data::DEFAULT_PACE);
}

class PoliteOnSampleMarket : public ::testing::Test {
 protected:
  void SetUp() override {
    today::pin(DAY);
    sample_market::ServerOptions o;
    o.world.today = DAY;
    market = std::make_unique<sample_market::SampleMarket>(o);
    market->start();
    sources::point_all_at(market->address());
    for (const auto* in : market->world().of_kind(sample_market::Kind::KrShare)) {
      // At most 16 codes, so the eight threads have about two each and compete for the same
      // service.
      codes.push_back(in->code);
      if (codes.size() == 16) break;
    }
  }
  void TearDown() override { market.reset(); }

  // Bars of every code, fetched by eight threads at once; the closes by code.
  std::map<std::string, std::vector<double>> fetch_all(std::vector<std::string>* errors) {
    std::map<std::string, std::vector<double>> out;
    // Guards both out and errors, which the worker threads fill.
    std::mutex m;
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        // One reader per thread; what the threads share for pacing is therefore the process-wide
        // state and not a reader.
        market_data::LiveReader r;
        // next++ hands out each index once. A thread stops at its first index past the end, so the
        // codes are shared out without a fixed split.
        for (size_t i; (i = next++) < codes.size();) {
          try {
            auto b = r.daily(codes[i], DAY - std::chrono::days(60), DAY);
            // Locked only after the fetch, so the requests themselves can overlap.
            std::lock_guard lock(m);
            out[codes[i]] = b.columns.at(3).second;
          } catch (const std::exception& e) {
            std::lock_guard lock(m);
            errors->push_back(e.what());
          }
        }
      });
    // The threads use locals of this function by reference, so they must all have ended before it
    // returns.
    for (auto& t : threads) t.join();
    return out;
  }

  std::unique_ptr<sample_market::SampleMarket> market;
  std::vector<std::string> codes;
};

TEST_F(PoliteOnSampleMarket, RateLimitIsWaitedOutWithoutALostEntry) {
  std::vector<std::string> errors;
  // Fetched before the limit is set, as the reference that the throttled run has to equal.
  const auto want = fetch_all(&errors);
  ASSERT_TRUE(errors.empty());
  ASSERT_EQ(want.size(), codes.size());

  market->knobs().add_fault(sample_market::parse_fault("naver_fchart=ratelimit:4"));
  // The counter runs for the whole process, so only its growth during this test means anything.
  const long retries_before = market_data::throttled_retries();
  std::atomic<bool> done{false};
  std::string seen_wait;
  // Polls because the wait text is there only while a wait lasts. It keeps the first text seen and
  // yields otherwise.
  std::thread watcher([&] {
    while (!done)
      if (auto t = market_data::throttle_wait_text(); !t.empty() && seen_wait.empty()) seen_wait = t;
      else std::this_thread::yield();
  });
  const auto got = fetch_all(&errors);
  done = true;
  // seen_wait has no lock: the watcher alone writes it, and it is read only after this join.
  watcher.join();
  market->knobs().clear_faults();

  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front());
  EXPECT_EQ(got, want);
  EXPECT_GT(market->knobs().rate_limited(), 0);
  EXPECT_GT(market_data::throttled_retries(), retries_before);
  EXPECT_EQ(seen_wait, "요청 제한으로 1초 대기 중");
}

TEST_F(PoliteOnSampleMarket, PaceKeepsUnderTheLimitSoNothingIsRefused) {
  market->knobs().add_fault(sample_market::parse_fault("naver_fchart=ratelimit:4"));
  // Three starts a second and two at a time, set below the 4 of the rate limit fault.
  market_data::set_pace("naver_fchart", {3, 2});
  const long retries_before = market_data::throttled_retries();
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> errors;
  // Seven codes give six gaps, enough to measure the pace in about two seconds.
  codes.resize(7);
  const auto got = fetch_all(&errors);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  market->knobs().clear_faults();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(got.size(), codes.size());
  // Checked from both sides: the server refused nothing and the client counted no retry.
  EXPECT_EQ(market->knobs().rate_limited(), 0);
  EXPECT_EQ(market_data::throttled_retries(), retries_before);
  // Six gaps at three a second make 2.0 seconds; the 0.05 is slack, so 1.95 still passes.
  EXPECT_GE(secs, 6 / 3.0 - 0.05);  // seven starts, a third of a second apart
}

}  // namespace
