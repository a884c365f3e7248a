// The data-source health check on the sample market and on a scripted price source, and the
// console program.
#include "maintenance/health_check.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <nlohmann/json.hpp>

#include "brokerage/toss_api.h"
#include "engine/investor_flow.h"
#include "engine/price_data.h"
#include "market_data/live_source.h"
#include "market_data/stored_reader.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "sample_market/server.h"
#include "sample_market/svc_toss.h"
#include "tests/maintenance/fixtures.h"
#include "tests/support/loopback_server.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Per-user folders and the program folder in a scratch directory (no brokerage keys).
class HealthCheck : public ::testing::Test {
 protected:
  // The base folder is created before the storage code is pointed at it, because a log aimed at a
  // missing folder is silently not written, as UnwritableLogIsSkippedInSilence shows. A fresh
  // folder for each test also means that no market-cap cache from another test can turn a failing
  // list check into a passing one.
  void SetUp() override {
    fs::create_directories(dir / "base");
    storage::set_base_dir_for_tests(dir / "base");
  }
  // The market has to be started before its address is handed to the sources. Since this call
  // redirects all sources, a test that wants one of them elsewhere calls sources::set afterwards.
  void use_sample_market() {
    market.start();
    sources::point_all_at(market.address());
    market_data::set_reader(market_data::make_live_reader());
  }
  // Parsing throws when the log is missing or is not one JSON document, which fails the calling
  // test. The ordered JSON type keeps the keys in file order, so tests can check that order too.
  Json log() const { return Json::parse(testsupport::read_file(maintenance::LOG_PATH())); }

  // Declared first because the two environment members build their paths from it. Members are
  // destroyed in reverse order, so the folder also outlives everything that refers to it.
  testsupport::TempDir dir;
  testsupport::ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
  testsupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  sample_market::SampleMarket market;
};

TEST_F(HealthCheck, ThreeRecordsOnTheSampleMarketSecondSkippedWithoutKeys) {
  use_sample_market();
  // The skipped check asks the brokerage nothing.
  testsupport::LoopbackServer brokerage;
  // Replaces only the brokerage address, after the sample market has claimed all of them. Its
  // request counter then shows whether the skipped check made any call.
  brokerage.start();
  sources::set("toss", brokerage.base());
  // This text is not JSON, so the log must replace the old file: appending to it would make log()
  // throw.
  testsupport::write_file(maintenance::LOG_PATH(), "an earlier run's file");
  const auto records = maintenance::run_and_log();
  ASSERT_EQ(records.size(), 3u);

  EXPECT_EQ(maintenance::LOG_PATH(), dir / "base" / fs::u8path("데이터상태점검_로그.json"));
  const std::string text = testsupport::read_file(maintenance::LOG_PATH());
  EXPECT_NE(text.find("\n  \"results\": [\n    {\n      \"name\": "), std::string::npos) << text;
  EXPECT_NE(text.find("외국인·기관"), std::string::npos) << "non-ASCII written as it is";

  const Json doc = log();
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc.begin().key(), "ts");
  // The fraction of a second is optional, but when present it has exactly six digits.
  EXPECT_TRUE(RE2::FullMatch(doc["ts"].get<std::string>(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")) << doc["ts"];
  const Json& r = doc["results"];
  ASSERT_EQ(r.size(), 3u);
  for (const auto& one : r) {
    ASSERT_EQ(one.size(), 3u);
    // With the size already known to be three, the first, second and last keys are all of them, in
    // the order they were written.
    EXPECT_EQ(std::vector<std::string>({one.begin().key(), std::next(one.begin()).key(), std::prev(one.end()).key()}),
              (std::vector<std::string>{"name", "ok", "detail"}));
  }
  EXPECT_EQ(r[0]["name"], "시세(live)");
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_TRUE(RE2::FullMatch(r[0]["detail"].get<std::string>(), R"(\d+행)")) << r[0]["detail"];
  // std::stoi stops at the first character that is not a digit, so "45행" is read as 45.
  EXPECT_GE(std::stoi(r[0]["detail"].get<std::string>()), 40);

  EXPECT_EQ(r[1]["name"], "외국인·기관 수급(토스 investor-trading)");
  // The result has three states: true for passed, false for failed, and null for a check that did
  // not run. A skip must not be logged as false.
  EXPECT_TRUE(r[1]["ok"].is_null());
  EXPECT_EQ(r[1]["detail"], "토스 API 키 미등록 — 점검 생략(오류 아님)");
  EXPECT_EQ(brokerage.requests(), 0u);

  EXPECT_EQ(r[2]["name"], "코스피 시가총액 목록(KRX 캐시)");
  EXPECT_EQ(r[2]["ok"], true);
  EXPECT_EQ(r[2]["detail"], "5건");
  // A healthy run leaves a fresh market-cap cache behind.
  EXPECT_TRUE(fs::exists(dir / "base" / fs::u8path("_krx_시가총액_캐시.json")));

  EXPECT_EQ(maintenance::console_line(records[1]),
            "[SKIP] 외국인·기관 수급(토스 investor-trading) — 토스 API 키 미등록 — 점검 생략(오류 아님)");
  EXPECT_EQ(maintenance::console_line(records[2]), "[OK] 코스피 시가총액 목록(KRX 캐시) — 5건");
}

TEST_F(HealthCheck, WithKeysTheFlowIsProbed) {
  use_sample_market();
  const auto keys = sample_market::toss_demo_keys();
  toss::setup_credentials(keys.client_id, keys.client_secret);
  const auto records = maintenance::run_quick_checks();
  ASSERT_EQ(records.size(), 3u);
  // A skipped check holds no value and so does not equal true. This line therefore also proves
  // that the stored keys were found.
  EXPECT_EQ(records[1].ok, true) << records[1].detail;
  // The leading [1-9] rejects "0행", so success needs at least one row.
  EXPECT_TRUE(RE2::FullMatch(records[1].detail, R"([1-9]\d*행)")) << records[1].detail;

  // A brokerage that fails: false with a text, the other checks unaffected.
  market.knobs().add_fault({"toss", sample_market::FaultKind::Http5xx});
  // The market keeps running with only the brokerage failing, which shows that one failed check
  // neither stops nor changes its neighbours.
  const auto failing = maintenance::run_quick_checks();
  EXPECT_EQ(failing[1].ok, false);
  EXPECT_FALSE(failing[1].detail.empty());
  EXPECT_EQ(failing[0].ok, true);
  EXPECT_EQ(failing[2].ok, true);
}

// A source that fails says why in its record, instead of only that nothing came back.
TEST_F(HealthCheck, FailingFlowSourceShowsItsReason) {
  use_sample_market();
  const auto keys = sample_market::toss_demo_keys();
  toss::setup_credentials(keys.client_id, keys.client_secret);
  // The fault is limited to the stocks path, unlike the whole-service fault in the test above, and
  // the text of the HTTP error has to reach the record.
  market.knobs().add_fault({"/toss/api/v1/stocks", sample_market::FaultKind::Http5xx});
  const auto records = maintenance::run_quick_checks();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].ok, false);
  EXPECT_TRUE(RE2::PartialMatch(records[1].detail, R"(^토스증권 API 오류 \(HTTP 5\d\d)")) << records[1].detail;
  // rfind with position 0 can match only at the very start, so this is a prefix test; the rest of
  // the error text is left open.
  EXPECT_EQ(maintenance::console_line(records[1])
                .rfind("[FAIL] 외국인·기관 수급(토스 investor-trading) — 토스증권 API 오류", 0),
            0u)
      << maintenance::console_line(records[1]);

  // A brokerage that answers with no day at all still reads as nothing returned.
  market.knobs().clear_faults();
  testsupport::LoopbackServer empty;
  // The token request has to succeed, otherwise the probe would end in a login error and never
  // reach the empty record list below.
  empty.server().Post("/oauth2/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"access_token":"t","expires_in":3600})", "application/json");
  });
  empty.server().Get(R"(/api/v1/stocks/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"result":{"records":[]}})", "application/json");
  });
  empty.start();
  sources::set("toss", empty.base());
  // The earlier run obtained its token from the sample market. Clearing the cache makes the next
  // run ask the new server for one.
  toss::detail::reset_token_cache();
  const auto nothing = maintenance::run_quick_checks();
  EXPECT_EQ(nothing[1].ok, false);
  EXPECT_EQ(nothing[1].detail, "수급 데이터가 반환되지 않음(실패)");
}

// A price source with a fixed number of bars and no listings.
class FewBars : public market_data::Reader {
 public:
  explicit FewBars(int n) : n_(n) {}
  std::string name() const override { return "few"; }
  // Ignores the code and the start date. The bars lie on consecutive calendar days up to the day
  // before `end`: with n_ = 4 they run from end-4 to end-1 with values 100 to 103, and all five
  // columns share those values.
  market_data::Bars daily(const std::string&, core::Date, core::Date end) override {
    market_data::Bars b;
    std::vector<double> v;
    for (int i = 0; i < n_; ++i) {
      b.dates.push_back(end - std::chrono::days(n_ - i));
      v.push_back(100 + i);
    }
    for (const char* c : {"Open", "High", "Low", "Close", "Volume"}) b.columns.emplace_back(c, v);
    return b;
  }
  // Always throws, so the list check can pass with this reader only through a cache file.
  market_data::Table listing(const std::string& m) override { throw market_data::Error("목록 없음: " + m); }

 private:
  int n_;
};

TEST_F(HealthCheck, FourBarsAreAFailure) {
  market_data::set_reader(std::make_shared<FewBars>(4));
  auto records = maintenance::run_and_log();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].name, "시세(few)");
  EXPECT_EQ(records[0].ok, false);
  EXPECT_EQ(records[0].detail, "4행");
  EXPECT_EQ(log()["results"][0]["detail"], "4행");
  // No listing and no cache: the third check fails with the error's text.
  EXPECT_EQ(records[2].ok, false);
  EXPECT_NE(records[2].detail.find("목록 없음"), std::string::npos) << records[2].detail;

  // Five rows is the lowest count that passes, one more than the failing case above. The detail
  // gives the count either way.
  market_data::set_reader(std::make_shared<FewBars>(5));
  records = maintenance::run_quick_checks();
  EXPECT_EQ(records[0].ok, true);
  EXPECT_EQ(records[0].detail, "5행");
}

TEST_F(HealthCheck, NoNetworkFailsThePricesButAnEarlierCacheKeepsTheList) {
  use_sample_market();
  ASSERT_EQ(maintenance::run_quick_checks()[2].ok, true);  // leaves the cache
  // The sources still point at the stopped market, so requests fail while the cache file from the
  // first run stays in the base folder.
  market.stop();
  const auto records = maintenance::run_and_log();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].ok, false);
  EXPECT_FALSE(records[0].detail.empty());
  EXPECT_EQ(records[2].ok, true);
  EXPECT_EQ(records[2].detail, "5건");
}

TEST_F(HealthCheck, AStoreJustFilledDoesNotAnswerForASilentSource) {
  market.start();
  sources::point_all_at(market.address());
  // The store wraps the live reader, so ordinary reads can be answered from the file. The health
  // check must still ask the source itself.
  market_data::set_reader(market_data::with_store(market_data::make_live_reader(), dir / "store.sqlite3"));
  const auto keys = sample_market::toss_demo_keys();
  toss::setup_credentials(keys.client_id, keys.client_secret);
  // An analysis a moment ago left the test code's bars and flow in the store.
  ASSERT_FALSE(core::fetch_daily(maintenance::TEST_CODE, 0.2).empty());
  ASSERT_TRUE(core::get_foreign_trading(core::StockCode(maintenance::TEST_CODE), 0.1).has_value());
  // With the market up both probes pass, so the failure after the stop can only come from the
  // silent source.
  const auto online = maintenance::run_quick_checks();
  ASSERT_EQ(online[0].ok, true) << online[0].detail;
  ASSERT_EQ(online[1].ok, true) << online[1].detail;

  market.stop();
  const auto records = maintenance::run_quick_checks();
  EXPECT_EQ(records[0].ok, false) << records[0].detail;
  // Either false or skipped is accepted here; only a success drawn from the stored flow would be
  // wrong.
  EXPECT_NE(records[1].ok, std::optional<bool>(true)) << records[1].detail;
  // The analyses still read the store as before.
  EXPECT_FALSE(core::fetch_daily(maintenance::TEST_CODE, 0.2).empty());
  // Lets go of the reader while the folder holding its store file still exists; the fixture
  // removes that folder after the test body.
  market_data::set_reader(nullptr);
}

TEST_F(HealthCheck, UnwritableLogIsSkippedInSilence) {
  market_data::set_reader(std::make_shared<FewBars>(10));
  // Neither folder exists and the run must not create them. The records are returned all the same,
  // and the entry point called last must not throw either.
  storage::set_base_dir_for_tests(dir / "missing" / "folder");
  EXPECT_EQ(maintenance::run_and_log().size(), 3u);
  EXPECT_FALSE(fs::exists(maintenance::LOG_PATH()));
  maintenance::_run_data_health_check();
}

// Runs the real program as a separate process, so its folders are passed through the environment
// and not through the fixture. The program is copied because its own folder is where the last
// check looks for a log.
TEST(HealthCheckProgram, PrintsOneLinePerCheckAndWritesNoLog) {
  testsupport::TempDir dir;
#ifdef _WIN32
  const fs::path exe = dir / "데이터상태점검.exe";
  fs::copy_file(mtest::program_folder() / fs::u8path("데이터상태점검.exe"), exe);
  testsupport::ScopedEnv local("LOCALAPPDATA", storage::to_utf8(dir / "local"));
  const fs::path out_file = dir / "out.txt";
  const int code = testsupport::run_program(exe, {"--demo"}, out_file, out_file);
  const std::string out = testsupport::read_file(out_file);
  EXPECT_EQ(code, 0) << out;
#else
  const fs::path exe = dir / "데이터상태점검";
  fs::copy_file(mtest::program_folder() / fs::u8path("데이터상태점검"), exe);
  // Error output is merged into the captured text, so a stray warning would break the full match
  // below.
  const std::string cmd = "env LOCALAPPDATA='" + (dir / "local").string() + "' XDG_CONFIG_HOME='" +
                          (dir / "config").string() + "' '" + exe.string() + "' --demo 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
#endif
  // The match covers the whole output, so an additional line fails as well. Only the number of
  // price rows is left open.
  EXPECT_TRUE(RE2::FullMatch(out,
                             "\\[OK\\] 시세\\(live\\) — \\d+행\n"
                             "\\[SKIP\\] 외국인·기관 수급\\(토스 investor-trading\\) — 토스 API 키 미등록 — 점검 "
                             "생략\\(오류 아님\\)\n"
                             "\\[OK\\] 코스피 시가총액 목록\\(KRX 캐시\\) — 5건\n"))
      << out;
  EXPECT_FALSE(fs::exists(dir.path() / fs::u8path("데이터상태점검_로그.json")));
}

}  // namespace
