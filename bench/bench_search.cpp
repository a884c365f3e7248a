// Name search over an index the size of all five listings plus the two candidate files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/stock_search.h"

namespace {

// Builds 20,002 entries from one seeded generator. Every draw shifts those after it, so adding,
// removing or reordering a draw changes the names that follow and makes timings hard to compare
// with earlier ones.
std::vector<core::CodeName> make_index() {
  std::mt19937 rng(20240901);
  // v must not be empty, since its size is the divisor.
  const auto pick = [&rng](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  const std::vector<std::string> kr_head = {"삼성",   "현대", "에스케이", "엘지",     "한화",   "롯데",   "대한",
                                            "한국",   "동원", "신세계",   "에코프로", "카카오", "네이버", "셀트리온",
                                            "포스코", "두산", "한미",     "유한",     "대웅",   "코오롱", "케이씨",
                                            "씨젠",   "HD",   "SK",       "LG",       "CJ"};
  const std::vector<std::string> kr_tail = {
      "전자",   "화학",   "바이오",     "제약",           "건설",         "중공업", "에너지", "로보틱스",
      "반도체", "홀딩스", "증권",       "생명",           "화재",         "물산",   "전기",   "디스플레이",
      "이노텍", "솔루션", "머티리얼즈", "에어로스페이스", "엔터테인먼트", "우"};
  const std::vector<std::string> etf_brand = {"KODEX", "TIGER", "ACE", "RISE", "SOL", "PLUS", "HANARO", "KOSEF"};
  const std::vector<std::string> etf_theme = {"200",       "미국S&P500", "미국나스닥100",    "2차전지산업", "반도체",
                                              "코스닥150", "고배당",     "미국배당다우존스", "인버스",      "레버리지"};
  const std::vector<std::string> us_word = {"Apple",   "Micro",   "Global", "American", "First",   "United",
                                            "Pacific", "Bio",     "Tech",   "Energy",   "Capital", "Digital",
                                            "Quantum", "Nova",    "Blue",   "Summit",   "Harbor",  "Vertex",
                                            "Atlas",   "Pioneer", "Silver", "Golden"};
  const std::vector<std::string> us_suffix = {
      "Inc.", "Corp.", "Holdings Inc.", "Group", "Therapeutics Inc.", "Technologies", "Bancorp", "Acquisition Corp",
      "ETF",  "Trust", "Ltd."};

  std::vector<core::CodeName> index;
  char buf[16];
  for (int i = 0; i < 2700; ++i) {  // KRX
    // Six digits with leading zeros, so 5930 becomes "005930"; the buffer has room to spare for
    // the terminator. Codes may repeat, and duplicates stay in the index.
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(rng() % 1000000));
    // Every seventh name gets a second tail (386 of the 2,700), which varies the name lengths.
    index.emplace_back(buf, pick(kr_head) + pick(kr_tail) + (i % 7 == 0 ? pick(kr_tail) : ""));
  }
  for (int i = 0; i < 900; ++i) {  // ETF/KR
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(rng() % 1000000));
    index.emplace_back(buf, pick(etf_brand) + " " + pick(etf_theme) + (i % 3 == 0 ? "(합성 H)" : ""));
  }
  for (int i = 0; i < 15800; ++i) {  // NASDAQ, NYSE, AMEX
    std::string ticker;
    // Ticker lengths run from 1 to 5 letters.
    const int len = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < len; ++k) ticker.push_back(static_cast<char>('A' + rng() % 26));
    index.emplace_back(ticker, pick(us_word) + " " + pick(us_word) + " " + pick(us_suffix));
  }
  for (int i = 0; i < 300; ++i) {  // 해외ETF후보.csv
    std::string ticker;
    for (int k = 0; k < 3; ++k) ticker.push_back(static_cast<char>('A' + rng() % 26));
    index.emplace_back(ticker, pick(us_word) + " " + pick(us_suffix) + " ETF");
  }
  for (int i = 0; i < 300; ++i) {  // 관심업종.csv
    std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(rng() % 1000000));
    index.emplace_back(buf, pick(kr_head) + pick(kr_tail));
  }
  // Two fixed entries, so that the queries for a known code and a known ticker have a match
  // whatever the generator drew.
  index.emplace_back("005930", "삼성전자");
  index.emplace_back("AAPL", "Apple Inc.");
  return index;
}

void install_index() {
  // The benchmark library may enter a benchmark function several times while it settles the
  // iteration count, and all captures share one index. The static initialiser builds it on the
  // first entry only.
  static const bool done = [] {
    core::detail::set_name_index_for_tests(make_index());
    return true;
  }();
  (void)done;
}

void BM_SearchStockByName(benchmark::State& state, const char* query) {
  // Called before the timed loop, so that building the index is not measured.
  install_index();
  size_t found = 0;
  for (auto _ : state) {
    auto r = core::search_stock_by_name(query);
    // The query and the index do not change between passes, so the count of the last pass stands
    // for them all.
    found = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["results"] = static_cast<double>(found);
}

// The queries differ in where they hit: "삼성" begins names and "전자" ends them, "aapl" and "kodex"
// are typed in lower case against upper-case entries, and "a" is a single letter.
BENCHMARK_CAPTURE(BM_SearchStockByName, samsung, "삼성")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchStockByName, electronics, "전자")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchStockByName, aapl, "aapl")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchStockByName, kodex, "kodex")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchStockByName, one_letter, "a")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchStockByName, code, "005930")->Unit(benchmark::kMicrosecond);
// No word list above contains this text, so it measures a search that finds nothing.
BENCHMARK_CAPTURE(BM_SearchStockByName, no_match, "없는종목xyz")->Unit(benchmark::kMicrosecond);

}  // namespace
