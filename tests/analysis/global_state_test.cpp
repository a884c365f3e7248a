// The shared test main puts every global back after a test: the first test here changes them
// all and fills the caches, the second (run after it) finds none of it.
#include "tests/support/global_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "brokerage/toss_api.h"
#include "company/company_data.h"
#include "engine/stock_search.h"
#include "maintenance/release_signature.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "platform/today.h"
#include "tests/support/test_support.h"

namespace {

// The KRX listing with one market capitalisation.
class CapReader : public market_data::Reader {
 public:
  explicit CapReader(std::string marcap) : marcap_(std::move(marcap)) {}
  std::string name() const override { return "caps"; }
  market_data::Bars daily(const std::string&, core::Date, core::Date) override { return {}; }
  market_data::Table listing(const std::string& market) override {
    if (market != "KRX") throw market_data::Error("목록 없음: " + market);
    return market_data::Table{{"Code", "Name", "Marcap", "Stocks"}, {{"005930", "삼성전자", marcap_, "10"}}};
  }

 private:
  std::string marcap_;
};

std::string real_host(const std::string& service) {
  for (const auto& [s, url] : sources::defaults())
    if (s == service) return url;
  return "";
}

// What the first test found, for the second to compare with.
std::optional<std::string> key_before;

TEST(GlobalState, ATestChangesEveryGlobalAndFillsTheCaches) {
  key_before = maintenance::update_public_key();
  testsupport::TempDir dir;
  sources::set("naver_fchart", "http://127.0.0.1:9/changed");
  today::pin(core::make_date(2020, 5, 5));
  http::set_default_timeout(1);
  http::set_timeout_scale_for_tests(0.25);
  storage::set_base_dir_for_tests(dir.path());
  {
    testsupport::ScopedEnv local("LOCALAPPDATA", (dir / "first").string());
    storage::init();
  }
  market_data::set_reader(std::make_shared<CapReader>("100"));
  market_data::set_pace("naver_fchart", {3, 2});
  market_data::set_backoff_scale_for_tests(0.01);
  core::set_yahoo_client(nullptr);
  core::set_translator(nullptr);
  core::detail::set_naver_timeout_for_tests(0.5);
  maintenance::set_update_public_key("00ff");
  toss::detail::set_clock([] { return 1.0; });
  core::detail::set_name_index_for_tests({{"999999", "남은종목"}});

  EXPECT_EQ(core::get_market_cap_krx("005930").first, 100.0);
  EXPECT_EQ(core::search_stock_by_name("남은종목").size(), 1u);
}

TEST(GlobalState, TheNextTestFindsNoneOfIt) {
  testsupport::TempDir dir;
  EXPECT_EQ(sources::base("naver_fchart"), real_host("naver_fchart"));
  EXPECT_EQ(today::pinned(), std::nullopt);
  EXPECT_EQ(http::default_timeout(), http::DEFAULT_TIMEOUT_SECONDS);
  EXPECT_EQ(http::timeout_scale_for_tests(), 1.0);
  EXPECT_EQ(storage::detail::base_dir_override(), std::filesystem::path());
  {
    // No folder fixed by the last test's init(): the accessors follow the environment.
    testsupport::ScopedEnv local("LOCALAPPDATA", (dir / "second").string());
    EXPECT_EQ(storage::user_root(), dir / "second");
  }
  EXPECT_EQ(market_data::detail::current_reader(), nullptr);
  EXPECT_EQ(market_data::pace_of("naver_fchart").concurrency, market_data::DEFAULT_PACE.concurrency);
  EXPECT_EQ(market_data::pace_of("naver_fchart").per_second, market_data::DEFAULT_PACE.per_second);
  EXPECT_EQ(core::detail::yahoo_client_slot(), std::nullopt);
  EXPECT_TRUE(core::translator());
  EXPECT_EQ(core::detail::naver_timeout(), core::NAVER_TIMEOUT_SECONDS);
  if (key_before) {
    EXPECT_EQ(maintenance::update_public_key(), *key_before);
  }
  EXPECT_FALSE(toss::detail::clock());

  // The caches were emptied: a new listing is read, the name index is built from the sources.
  market_data::set_reader(std::make_shared<CapReader>("200"));
  EXPECT_EQ(core::get_market_cap_krx("005930").first, 200.0);
  EXPECT_TRUE(core::search_stock_by_name("남은종목").empty());
}

}  // namespace
