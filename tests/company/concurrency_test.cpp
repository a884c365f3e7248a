#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "company/company_data.h"
#include "company/news.h"
#include "platform/storage.h"
#include "tests/company/company_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Worker threads of the analysis run and the holdings check call the sources at the same time:
// every cache answers each of them alike, and once filled no call goes out again.
class ConcurrentCalls : public companytest::CompanyTest {};

TEST_F(ConcurrentCalls, CachesServeOverlappingWorkers) {
  std::atomic<int> pages{0}, resolutions{0};
  server.server().Get("/wisereport/v2/company/c1010001.aspx", [&](const httplib::Request&, httplib::Response& res) {
    ++pages;
    res.set_content("<div class=\"cmp_comment\"><ul><li>설명 하나.</li><li>설명 둘.</li></ul></div>", "text/html");
  });
  server.server().Get("/naver_ac/ac", [&](const httplib::Request&, httplib::Response& res) {
    ++resolutions;
    res.set_content(R"({"items":[{"code":"AAPL","nationCode":"USA","reutersCode":"AAPL.O"}]})", "application/json");
  });
  server.server().Get("/naver_mobile/api/news/stock/005930", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"items":[{"title":"[샘플] 제목","datetime":"202405171530"}]}])", "application/json");
  });
  auto reader = std::make_shared<companytest::TableReader>();
  reader->listings["KRX"] = {{"Code", "Marcap", "Stocks"}, {{"005930", "1000000000000", "100"}}};
  market_data::set_reader(reader);
  testsupport::TempDir dir;
  testsupport::write_file(dir / "회사분석.csv", "종목코드,세부분야,핵심이유\n005930,반도체,메모리\n");
  storage::set_base_dir_for_tests(dir.path());

  constexpr int kThreads = 16;
  testsupport::StartGate start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i)
    workers.emplace_back([&] {
      start.arrive_and_wait();
      for (int k = 0; k < 5; ++k) {
        if (core::get_kr_company_overview("005930") != "설명 하나. 설명 둘.") ++wrong;
        if (core::_resolve_naver_reuters_code("AAPL") != "AAPL.O") ++wrong;
        if (core::get_market_cap_krx("005930").second != 100.0) ++wrong;
        auto note = core::get_company_analysis("005930");
        if (!note || note->get("핵심이유") != "메모리") ++wrong;
        if (core::get_recent_news(core::StockCode("005930")).size() != 1) ++wrong;
      }
    });
  for (auto& t : workers) t.join();
  storage::set_base_dir_for_tests({});

  EXPECT_EQ(wrong, 0);
  // Filled outside the lock, so a few workers may have fetched the same item at once, but no
  // more than one per worker, and none after.
  EXPECT_GE(pages, 1);
  EXPECT_LE(pages, kThreads);
  EXPECT_LE(resolutions, kThreads);
  EXPECT_LE(reader->listing_calls, kThreads);
  const int before = pages;
  core::get_kr_company_overview("005930");
  EXPECT_EQ(pages, before);
}

}  // namespace
