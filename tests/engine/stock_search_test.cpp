/*
 * Pins how search_stock_by_name ranks and matches, and how its name index is built. The first test
 * installs a ready index, so it checks ranking and text matching alone. The second calls the
 * builder directly on two candidate files and a fake market reader. The third goes through the
 * public search from several threads and counts how often the reader was asked. Index, base
 * directory and reader are set through free functions, so each test puts them in place before it
 * searches.
 */
#include "engine/stock_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/storage.h"
#include "tests/engine/fake_reader.h"
#include "tests/support/test_support.h"

using core::CodeName;
using Pairs = std::vector<CodeName>;

namespace {

market_data::Table table(std::vector<std::string> columns, std::vector<std::vector<std::string>> rows) {
  return market_data::Table{std::move(columns), std::move(rows)};
}

TEST(StockSearchTest, OrdersExactNameThenExactCodeThenLength) {
  // The index goes in ready made, so no file or listing is read. Its order matters: names of equal
  // length fall back on it, as 005930 and 028260 do with four code points each.
  core::detail::set_name_index_for_tests({
      {"005930", "Samsung Electronics"},  // does not match 삼성: the later entry of this code counts
      {"005935", "삼성전자우"},
      {"006400", "삼성SDI"},
      {"005930", "삼성전자"},
      {"028260", "삼성물산"},
      {"005930", "삼성전자 보통주"},  // code already taken
      {"000830", "삼성"},
      {"207940", "삼성바이오로직스"},
      {"XYZ", "AAPL Tracker ETF"},
      {"AAPU", "Direxion AAPL Bull"},
      {"AAPL", "Apple Inc."},
      {"QQQ", "Invesco QQQ Trust"},
      {"QQQM", "QQQ"},
      {"BAD", "x\xFFy"},  // not UTF-8
      {"ZZ9", "끝"},
  });
  // 삼성 exactly first; then by length in code points (삼성SDI is 5 code points but 9 bytes,
  // 삼성물산 4 code points but 12 bytes), ties in index order.
  EXPECT_EQ(core::search_stock_by_name("삼성"), (Pairs{{"000830", "삼성"},
                                                       {"005930", "삼성전자"},
                                                       {"028260", "삼성물산"},
                                                       {"005935", "삼성전자우"},
                                                       {"006400", "삼성SDI"},
                                                       {"207940", "삼성바이오로직스"}}));
  EXPECT_EQ(core::search_stock_by_name("aapl"),
            (Pairs{{"AAPL", "Apple Inc."}, {"XYZ", "AAPL Tracker ETF"}, {"AAPU", "Direxion AAPL Bull"}}));
  // An exact name outranks an exact code, so QQQM, whose name is QQQ, comes before the code QQQ.
  EXPECT_EQ(core::search_stock_by_name("qqq"), (Pairs{{"QQQM", "QQQ"}, {"QQQ", "Invesco QQQ Trust"}}));
  EXPECT_EQ(core::search_stock_by_name("  APPLE \u3000"), (Pairs{{"AAPL", "Apple Inc."}}));
  // Here the first entry of 005930 matches, so its name is the one shown.
  EXPECT_EQ(core::search_stock_by_name("0059"), (Pairs{{"005935", "삼성전자우"}, {"005930", "Samsung Electronics"}}));
  // The limit cuts the ranked list, not the index, where the exact name stands only seventh.
  EXPECT_EQ(core::search_stock_by_name("삼성", 2), (Pairs{{"000830", "삼성"}, {"005930", "삼성전자"}}));
  EXPECT_TRUE(core::search_stock_by_name("").empty());
  EXPECT_TRUE(core::search_stock_by_name(" \t\u3000").empty());
  EXPECT_TRUE(core::search_stock_by_name("없는종목").empty());
  EXPECT_TRUE(core::search_stock_by_name(".a").empty());  // "apple inc." then "aapl": no match across the two
  EXPECT_EQ(core::search_stock_by_name("zz9"), (Pairs{{"ZZ9", "끝"}}));
  EXPECT_EQ(core::search_stock_by_name("\xFFy"), (Pairs{{"BAD", "x\xFFy"}}));
}

TEST(StockSearchTest, BuildsTheIndexFromTheSourcesInOrder) {
  testsupport::TempDir tmp;
  storage::set_base_dir_for_tests(tmp.path());
  // The byte order mark, the CRLF line ends and the blanks around fields must all be stripped. Row
  // 2 has no ticker and gives no entry.
  testsupport::write_file(tmp / "해외ETF후보.csv",
                          "\xEF\xBB\xBF순위,티커,이름\r\n1, SPY , SPDR S&P 500 \r\n2,,이름만\r\n3,QQQ,Invesco QQQ\r\n");
  // The first row of a code decides in this file. 000660 keeps its first name, and 277810 stays
  // out altogether because its first row has no name, although the next row has one.
  testsupport::write_file(tmp / "관심업종.csv",
                          "테마,종목명,종목코드\n반도체,SK하이닉스,000660\n로봇,,277810\n로봇,레인보우로보틱스,277810\n"
                          "AI,,\nAI,SK하이닉스 중복,000660\nAI,엔비디아,NVDA\n");
  auto fake = std::make_shared<testsupport::FakeReader>();
  // Two of the four rows survive: a KONEX row is not taken, and 5930 is too short to be a code.
  fake->listings["KRX"] = table({"Code", "Name", "Market"}, {{"005930", "삼성전자", "KOSPI"},
                                                             {"247540", "에코프로비엠", "KOSDAQ"},
                                                             {"123456", "코넥스종목", "KONEX"},
                                                             {"5930", "짧은코드", "KOSPI"}});
  fake->listings["ETF/KR"] = table({"Symbol", "Name"}, {{"069500", "KODEX 200"}});
  // NASDAQ fails (not in the fake); NYSE has an unexpected layout.
  fake->listings["NYSE"] = table({"Symbol", "Title"}, {{"IBM", "IBM"}});
  fake->listings["AMEX"] = table({"Symbol", "Name"}, {{"SPY", "SPDR S&P 500 ETF Trust"}});
  market_data::set_reader(fake);

  const Pairs index = core::_build_name_index();
  storage::set_base_dir_for_tests({});
  // Listings come before the files. SPY stands twice because a listing and a file give the same
  // code different names, and both are kept.
  EXPECT_EQ(index, (Pairs{{"005930", "삼성전자"},
                          {"247540", "에코프로비엠"},
                          {"069500", "KODEX 200"},
                          {"SPY", "SPDR S&P 500 ETF Trust"},
                          {"SPY", "SPDR S&P 500"},
                          {"QQQ", "Invesco QQQ"},
                          {"000660", "SK하이닉스"},
                          {"NVDA", "엔비디아"}}));
  EXPECT_EQ(fake->listing_calls, (std::vector<std::string>{"KRX", "ETF/KR", "NASDAQ", "NYSE", "AMEX"}));
}

TEST(StockSearchTest, IndexIsBuiltOnceEvenWhenManyThreadsSearchFirst) {
  testsupport::TempDir tmp;  // no candidate files here
  storage::set_base_dir_for_tests(tmp.path());
  auto fake = std::make_shared<testsupport::FakeReader>();
  fake->listings["NASDAQ"] = table({"Symbol", "Name"}, {{"AAPL", "Apple Inc."}});
  market_data::set_reader(fake);

  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes an element of its own and nothing moves
  // while they run.
  std::vector<Pairs> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] { results[i] = core::search_stock_by_name(i % 2 ? "apple" : ""); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i], (i % 2 ? Pairs{{"AAPL", "Apple Inc."}} : Pairs{})) << i;
  // Five is one pass over the five listings, counting the four that the fake does not have; a
  // second build would make it ten.
  EXPECT_EQ(fake->listing_calls.size(), 5u);

  // A later search answers from memory, also after the sources changed.
  fake->listings.clear();
  EXPECT_EQ(core::search_stock_by_name("AAPL"), (Pairs{{"AAPL", "Apple Inc."}}));
  EXPECT_EQ(fake->listing_calls.size(), 5u);
}

}  // namespace
