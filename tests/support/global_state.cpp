/*
 * Takes a snapshot of the process-wide settings by value and later writes it back, emptying the
 * caches as the last step. A GoogleTest listener drives this at two levels: one snapshot around
 * each suite and, inside it, one around each test. What a suite's own set-up changes is therefore
 * part of its tests' snapshots and lasts until the suite ends.
 */
#include "tests/support/global_state.h"

#include <gtest/gtest.h>

#include "brokerage/toss_api.h"
#include "company/company_data.h"
#include "engine/stock_search.h"
#include "maintenance/release_signature.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "platform/today.h"
#include "sample_market/demo.h"

namespace testsupport {

GlobalState GlobalState::capture() {
  GlobalState g;
  // defaults() only supplies the service names here; the address saved is the one in force now,
  // which may differ from the default.
  for (const auto& [service, url] : sources::defaults()) g.sources_.emplace_back(service, sources::base(service));
  g.today_ = today::pinned();
  g.default_timeout_ = http::default_timeout();
  g.timeout_scale_ = http::timeout_scale_for_tests();
  g.base_dir_ = storage::detail::base_dir_override();
  g.reader_ = market_data::detail::current_reader();
  g.paces_ = market_data::detail::pace_settings();
  g.yahoo_ = core::detail::yahoo_client_slot();
  g.translator_ = core::translator();
  g.naver_timeout_ = core::detail::naver_timeout();
  g.update_key_ = maintenance::update_public_key();
  g.toss_clock_ = toss::detail::clock();
  // Without a running market demo_knobs_ stays empty, and restore() then leaves the knobs alone.
  if (auto* m = sample_market::demo_market()) {
    const auto& k = m->knobs();
    g.demo_knobs_ = Knobs{k.latency(), k.stall_limit(), k.trickle_interval(), k.compress(), k.oversize_bytes()};
  }
  return g;
}

void GlobalState::restore() const {
  for (const auto& [service, url] : sources_) sources::set(service, url);
  today::pin(today_);
  http::set_default_timeout(default_timeout_);
  http::set_timeout_scale_for_tests(timeout_scale_);
  storage::set_base_dir_for_tests(base_dir_);
  // set_reader keeps the old reader alive for workers still inside it: replace only a changed one.
  if (market_data::detail::current_reader() != reader_) market_data::set_reader(reader_);
  market_data::detail::restore_pace_settings(paces_);
  core::detail::restore_yahoo_client_slot(yahoo_);
  core::set_translator(translator_);
  core::detail::set_naver_timeout_for_tests(naver_timeout_);
  maintenance::set_update_public_key(update_key_);
  toss::detail::set_clock(toss_clock_);
  if (auto* m = sample_market::demo_market()) {
    auto& k = m->knobs();
    // Faults are not part of the snapshot, so they are cleared whenever a market exists, even one
    // started after the capture.
    k.clear_faults();
    if (demo_knobs_) {
      k.set_latency(demo_knobs_->latency);
      k.set_stall_limit(demo_knobs_->stall_limit);
      k.set_trickle_interval(demo_knobs_->trickle);
      k.set_compress(demo_knobs_->compress);
      k.set_oversize_bytes(demo_knobs_->oversize);
    }
  }
  // Comes after the settings, so that nothing cached under the test's settings outlives them.
  empty_caches();
}

void GlobalState::empty_caches() {
  storage::detail::reset();
  core::detail::clear_company_caches();
  toss::detail::reset_token_cache();
  core::detail::reset_name_index_for_tests();
}

namespace {

class Isolation : public ::testing::EmptyTestEventListener {
  // GoogleTest reports this before SetUpTestSuite runs, so the snapshot predates the suite's
  // shared set-up.
  void OnTestSuiteStart(const ::testing::TestSuite&) override { suite_.push_back(GlobalState::capture()); }
  void OnTestSuiteEnd(const ::testing::TestSuite&) override {
    suite_.back().restore();
    suite_.pop_back();
  }
  void OnTestStart(const ::testing::TestInfo&) override { test_ = GlobalState::capture(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // GoogleTest reports the end after the fixture is destroyed, so changes made in TearDown are
    // undone too.
    if (test_) test_->restore();
    test_.reset();
  }

  std::vector<GlobalState> suite_;
  std::optional<GlobalState> test_;
};

}  // namespace

void isolate_every_test() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Isolation);
}

}  // namespace testsupport
