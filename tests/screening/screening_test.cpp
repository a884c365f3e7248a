// The screening run: bounded fetch, one stock, the parallel run with progress and stop, the
// month's result file and the command-line report text.
#include "screening/screening.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "engine/price_data.h"
#include "market_data/live_source.h"
#include "platform/sources.h"
#include "screening/screening_cli.h"
#include "tests/screening/fixtures.h"
#include "tests/support/loopback_server.h"

namespace {

using namespace screening_test;
using screener::Hit;
using screener::UniverseEntry;
using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a test cannot distort a measured
// duration.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Builds a hit from just the fields that ranking and the report need. The theme is left unset, as
// it is in a result of screen_one, and tests that print a theme set it themselves.
Hit hit(const std::string& code, double blended, double score, const std::string& name = "x") {
  Hit h;
  h.code = code;
  h.name = name;
  h.price = 100;
  h.high_52w = 110;
  h.signal = "거래량 동반 저항돌파";
  h.score = score;
  h.blended_score = blended;
  return h;
}

// Keeps empty pieces, so a text with n separators gives n + 1 pieces and an empty text gives one
// empty piece. The month file test relies on this to count the commas in a line.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// ---- one stock ----------------------------------------------------------------------------------

TEST_F(ScreeningTest, ScreenOneLoadsOnePointThreeYearsAndChecksSixtyBars) {
  // Both tables are cut from the end of one 61-bar breakout, so they share the same last bar and
  // signal. The number of bars is then what separates the hit from the miss.
  const core::PriceTable t = wave(61, 0.3, 1.03, 3000);
  fake->bars["SIXTY"] = t.tail(60);
  fake->bars["FIFTY9"] = t.tail(59);
  auto h = screener::screen_one("SIXTY", "육십");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->code, "SIXTY");
  EXPECT_EQ(h->name, "육십");
  double high = 0;
  for (double v : t.tail(60).High) high = std::max(high, v);
  EXPECT_EQ(h->high_52w, high);  // all 60 bars
  EXPECT_TRUE(h->theme.empty());
  EXPECT_FALSE(screener::screen_one("FIFTY9", "오십구"));
  // The fake reader answers an unknown code with empty bars instead of an error, so this is the
  // case of a stock without history: no hit and no exception.
  EXPECT_FALSE(screener::screen_one("NOBARS", "없음"));
  // int(1.3 × 365.25) = 474 calendar days back from today.
  for (core::Date start : fake->daily_starts) EXPECT_EQ(start, core::today_local() - std::chrono::days{474});
}

TEST_F(ScreeningTest, ScreenOnePassesOnlyAPlainBuyVerdict) {
  fake->bars["BREAKOUT"] = wave(120, 0.3, 1.03, 3000);
  fake->bars["CAUTION"] = wave(120, 0, 1.0, 1200);  // the blend lowers 매수검토 to 매수검토(주의)
  fake->bars["BREAKDOWN"] = wave(120, 0, 0.9, 1200);
  fake->daily_errors["BROKEN"] = "국내 시세(BROKEN)를 가져오지 못했습니다";
  EXPECT_TRUE(screener::screen_one("BREAKOUT", "b"));
  EXPECT_FALSE(screener::screen_one("CAUTION", "c"));
  EXPECT_FALSE(screener::screen_one("BREAKDOWN", "d"));
  // A reader failure that is not the time limit reaches the caller as it is.
  try {
    screener::screen_one("BROKEN", "e");
    ADD_FAILURE() << "no exception";
  } catch (const screener::FetchTimeout&) {
    ADD_FAILURE() << "a plain failure became a time-out";
  } catch (const market_data::Error& e) {
    EXPECT_STREQ(e.what(), "국내 시세(BROKEN)를 가져오지 못했습니다");
    EXPECT_NE(dynamic_cast<const screener::FetchError*>(&e), nullptr) << "the run cannot count it as a fetch error";
  }
}

// ---- the bounded fetch against a server that never answers --------------------------------------

class HangingServerTest : public ScreeningTest {
 protected:
  // The base SetUp has to run first: it installs the fake reader, which the last line here
  // replaces with the live one. In the other order the tests would never reach the loopback
  // server.
  void SetUp() override {
    ScreeningTest::SetUp();
    server.server().Get(R"(/v8/finance/chart/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.matches[1] == "TRICKLE") {
        // Answers, but a byte at a time: the idle time-out never fires, only a limit on the whole call.
        // A body of known length is sent as it is written (a chunked one may be compressed and held back).
        res.set_content_provider(200, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
          // 200 bytes at 50 ms each take about 10 seconds, far beyond the 0.6 second limit of the
          // test. Returning false, at the end or when the write fails, ends the answer, so the
          // server does not go on sending to a client that has left.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the slow server's pace
          return offset < 200 && sink.write(" ", 1);
        });
        return;
      }
      server.stall();
      res.status = 503;
    });
    server.start();
    sources::set("yahoo_chart", server.base());
    market_data::set_reader(market_data::make_live_reader());
  }
  // Belongs to the fixture, which gtest builds anew for each test, so every test has its own
  // server and request count.
  testsupport::LoopbackServer server;
};

TEST_F(HangingServerTest, BoundedFetchGivesUpAtItsLimit) {
  struct Case {
    const char* code;
    double limit;
  };
  // The two codes cover the two ways a download can drag on: HANG gets no answer, and TRICKLE
  // keeps receiving bytes, so a time-out on silence alone would not end it.
  for (const Case& c : {Case{"HANG", 0.4}, Case{"TRICKLE", 0.6}}) {
    const auto t0 = Clock::now();
    try {
      screener::_fetch_daily_bounded(c.code, 1.3, c.limit);
      ADD_FAILURE() << c.code << ": no exception";
    } catch (const screener::FetchTimeout& e) {
      EXPECT_EQ(std::string(e.what()), std::string(c.code) + " 조회 시간 초과");
    }
    // The lower bound shows that the limit ended the call and not some quick failure, such as a
    // refused connection. The upper bound leaves one second for thread scheduling: HANG must end
    // between 0.4 and 1.4 seconds.
    const double took = seconds_since(t0);
    EXPECT_GE(took, c.limit) << c.code;
    EXPECT_LT(took, c.limit + 1.0) << c.code;
  }
}

TEST_F(HangingServerTest, TwentyHangingDownloadsEachAbandonedAfterTheLimit) {
  constexpr double LIMIT = 0.5;
  std::vector<UniverseEntry> universe;
  for (int i = 0; i < 20; ++i) universe.push_back({"HANG" + std::to_string(i), "멈춤", "반도체"});
  size_t calls = 0, last = 0;
  const auto t0 = Clock::now();
  // Every entry timed out: the run is an outage, not a run without candidates.
  try {
    screener::screen_universe(
        universe, [](const std::string& c, const std::string& n) { return screener::screen_one(c, n, LIMIT); },
        [&](size_t done, size_t total, const std::vector<Hit>& found) {
          ++calls;
          last = done;
          EXPECT_EQ(total, 20u);
          EXPECT_TRUE(found.empty());
        });
    ADD_FAILURE() << "no outage reported";
  } catch (const screener::PriceSourcesDown& e) {
    EXPECT_EQ(e.failed(), 20u);
    EXPECT_EQ(e.checked(), 20u);
  }
  const double took = seconds_since(t0);
  EXPECT_EQ(calls, 20u);
  EXPECT_EQ(last, 20u);
  // All twenty wait side by side, each for its own limit.
  EXPECT_GE(took, LIMIT);
  EXPECT_LT(took, 4 * LIMIT + 1.0);
  EXPECT_EQ(server.requests(), 0u);  // the logger counts answered requests: none was answered
}

// ---- the run ------------------------------------------------------------------------------------

TEST(ScreenUniverse, HitUnderTwoThemesStandsTwiceAndErrorsCountAsFinished) {
  const std::vector<UniverseEntry> universe = {
      {"005930", "삼성전자", "반도체"},
      {"BAD", "오류", "반도체"},
      {"NONE", "탈락", "반도체"},
      {"005930", "삼성전자", "인공지능(AI)"},
  };
  const auto caller = std::this_thread::get_id();
  std::vector<size_t> progress;
  const std::vector<Hit>* list = nullptr;
  bool same_list = true, on_caller = true;
  auto hits = screener::screen_universe(
      universe,
      [](const std::string& code, const std::string& name) -> std::optional<Hit> {
        if (code == "BAD") throw std::runtime_error("분석 실패");
        if (code == "NONE") return std::nullopt;
        // The check knows nothing of themes. The themes expected below are copied by the run from
        // each universe entry into its hit.
        return hit(code, 70, 3, name);
      },
      [&](size_t done, size_t total, const std::vector<Hit>& found) {
        EXPECT_EQ(total, 4u);
        progress.push_back(done);
        // The progress callback must see one and the same growing list on every call, not a fresh
        // copy each time, so the addresses are compared.
        if (list && list != &found) same_list = false;
        list = &found;
        if (std::this_thread::get_id() != caller) on_caller = false;
      },
      [&] {
        if (std::this_thread::get_id() != caller) on_caller = false;
        return false;
      });
  EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3, 4}));
  EXPECT_TRUE(same_list);
  EXPECT_TRUE(on_caller);
  ASSERT_EQ(hits.size(), 2u);
  // Both hits have equal scores, and ties keep the order in which they were found, which depends
  // on the worker threads. A set makes the comparison independent of that order.
  std::set<std::string> themes;
  for (const auto& h : hits) {
    EXPECT_EQ(h.code, "005930");
    EXPECT_EQ(h.name, "삼성전자");
    themes.insert(h.theme);
  }
  EXPECT_EQ(themes, (std::set<std::string>{"반도체", "인공지능(AI)"}));
}

TEST(ScreenUniverse, RankedByBlendedScoreThenMomentumKeepingTies) {
  // B and F lead with 80 and keep their order. Among those with 70, C comes first with momentum
  // 3.5, then A and D in their given order. E has no blended score and goes last, although its
  // momentum of 9 is the highest.
  std::vector<Hit> hits = {hit("A", 70, 3.0), hit("B", 80, 2.5),        hit("C", 70, 3.5),
                           hit("D", 70, 3.0), hit("E", core::NaN, 9.0), hit("F", 80, 2.5)};
  screener::rank_hits(hits);
  std::string order;
  for (const auto& h : hits) order += h.code;
  EXPECT_EQ(order, "BFCADE");

  // Equal blended scores: the momentum score decides, and a volume spike of 8 times the 20-bar
  // mean scores the same as one of 5 times.
  const core::PriceTable five = wave(120, 0.3, 1.03, 5000), eight = wave(120, 0.3, 1.03, 8000),
                         three = wave(120, 0.3, 1.03, 3000);
  // The volume part of the score is 0.3 times the ratio, capped at 5: 1.5 for both FIVE and EIGHT,
  // 0.9 for THREE. Prices are the same in all three tables, so nothing else differs.
  const auto h5 = screener::screen_check("FIVE", "5", five), h8 = screener::screen_check("EIGHT", "8", eight),
             h3 = screener::screen_check("THREE", "3", three);
  ASSERT_TRUE(h5 && h8 && h3);
  EXPECT_EQ(h5->score, h8->score);
  EXPECT_GT(h5->score, h3->score);
  std::vector<Hit> tied = {*h3, *h8, *h5};
  // Volume may also move the blended score, so it is set to one value here to let momentum alone
  // decide.
  for (auto& h : tied) h.blended_score = 75;
  screener::rank_hits(tied);
  EXPECT_EQ(tied[0].code, "EIGHT");  // found before FIVE, same scores
  EXPECT_EQ(tied[1].code, "FIVE");
  EXPECT_EQ(tied[2].code, "THREE");
}

TEST(ScreenUniverse, StopAfterOneHundredOfOneThousandDropsRunningEntries) {
  std::vector<UniverseEntry> universe;
  // The code is the entry's index as text, which lets the check below decide each outcome from the
  // number.
  for (int i = 0; i < 1000; ++i) universe.push_back({std::to_string(i), "n", "T"});
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  std::atomic<int> started{0};
  size_t progress_calls = 0;
  auto check = [&](const std::string& code, const std::string&) -> std::optional<Hit> {
    ++started;
    const int i = std::stoi(code);
    // Entries from 100 on block until the stop, so the first hundred progress calls can come only
    // from entries 0 to 99. That makes the exact counts below repeatable despite the threads.
    if (i >= 100) {
      // Still running when the stop comes; it would pass.
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return stopped; });
      return hit(code, 99, 9);
    }
    if (i % 2) return std::nullopt;
    // Blended scores repeat every seven entries, so ties are frequent and momentum has to settle
    // them: 20 and 6 both get 6, and 20 ranks ahead with its higher score.
    return hit(code, i % 7, i);
  };
  auto hits = screener::screen_universe(
      universe, check, [&](size_t, size_t, const std::vector<Hit>&) { ++progress_calls; },
      [&] {
        if (progress_calls < 100) return false;
        // The flag is set under the mutex so that a worker between testing it and falling asleep
        // cannot miss the wake-up. Without this release the blocked workers would never return.
        std::lock_guard lock(mu);
        stopped = true;
        cv.notify_all();
        return true;
      });
  // The released workers return hits with a blended score of 99. If the run still took them in,
  // there would be more than 100 progress calls and these hits would head the list.
  EXPECT_EQ(progress_calls, 100u);
  ASSERT_EQ(hits.size(), 50u);
  for (size_t k = 0; k < hits.size(); ++k) {
    const int i = std::stoi(hits[k].code);
    EXPECT_LT(i, 100);
    EXPECT_EQ(i % 2, 0);
    if (k) {
      const Hit& p = hits[k - 1];
      EXPECT_TRUE(p.blended_score > hits[k].blended_score ||
                  (p.blended_score == hits[k].blended_score && p.score >= hits[k].score));
    }
  }
  // The entries not started at the stop never ran: at most the twenty that were running.
  EXPECT_GE(started.load(), 100);
  EXPECT_LE(started.load(), 120);
}

// Which runs count as an outage of the price sources: F a fetch error, E another error of the
// check, N no data, H a hit, in universe order; checked one at a time.
TEST(ScreenUniverse, MostEntriesFailingToFetchIsAnOutage) {
  struct Case {
    std::string entries;
    size_t stop_after;       // the caller stops after this many finished entries (0: never)
    size_t failed, checked;  // the outage reported, or 0, 0 for a normal result
  };
  const std::string first30(30, 'F');
  const Case cases[] = {
      {"FFFFF", 0, 5, 5},
      {"FFFHF", 0, 4, 5},                           // 80 %
      {"FFHNF", 0, 0, 0},                           // 60 %: the run stands
      {"EEEEE", 0, 0, 0},                           // the analysis failing is no outage
      {"NNNNN", 0, 0, 0},                           // no data for these codes is no outage either
      {"FFFFF", 3, 0, 0},                           // a stopped run is the caller's: no outage
      {first30 + std::string(70, 'H'), 0, 30, 30},  // stops at the 30th: the rest are never fetched
      {std::string(29, 'F') + "H" + std::string(70, 'F'), 0, 99, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.substr(0, 12) + " stop " + std::to_string(c.stop_after));
    std::vector<UniverseEntry> universe;
    for (size_t i = 0; i < c.entries.size(); ++i) universe.push_back({std::to_string(i), "n", "T"});
    // In the early-stop case the entries after the 30th wait until the run has seen 30 finish,
    // so that none of them can have started before it decides.
    const bool hold = c.entries.size() == 100 && c.checked == 30;
    std::mutex mu;
    std::condition_variable cv;
    bool seen_30 = false;
    std::atomic<size_t> started{0};
    size_t progress = 0;
    const auto check = [&](const std::string& code, const std::string&) -> std::optional<Hit> {
      ++started;
      if (hold && std::stoul(code) >= 30) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return seen_30; });
      }
      switch (c.entries[std::stoul(code)]) {
        case 'F':
          throw screener::FetchError("국내 시세(" + code + ")를 가져오지 못했습니다");
        case 'E':
          throw std::runtime_error("분석 실패");
        case 'N':
          return std::nullopt;
        default:
          return hit(code, 70, 3);
      }
    };
    try {
      const auto hits = screener::screen_universe(
          universe, check, [&](size_t, size_t, const std::vector<Hit>&) { ++progress; },
          [&] {
            if (progress == 30) {
              std::lock_guard lock(mu);
              seen_30 = true;
              cv.notify_all();
            }
            return c.stop_after && progress >= c.stop_after;
          },
          1);
      EXPECT_EQ(c.checked, 0u) << "no outage reported";
      EXPECT_EQ(hits.size(),
                static_cast<size_t>(std::count(c.entries.begin(), c.entries.end(), 'H')) * (c.stop_after ? 0 : 1));
    } catch (const screener::PriceSourcesDown& e) {
      EXPECT_EQ(e.failed(), c.failed);
      EXPECT_EQ(e.checked(), c.checked);
      EXPECT_EQ(progress, c.checked);
      if (hold) {
        // The 31st started before the decision or was cancelled by it; no later one started.
        EXPECT_GE(started.load(), 30u);
        EXPECT_LE(started.load(), 31u);
      }
      const std::string text = e.what();
      EXPECT_NE(text.find("시세 정보 서버가 응답하지 않아"), std::string::npos) << text;
      EXPECT_NE(text.find("확인한 " + std::to_string(c.checked) + "개 종목 중 " + std::to_string(c.failed) + "개"),
                std::string::npos)
          << text;
    }
  }
}

TEST(ScreenUniverse, EmptyUniverseCallsNoProgress) {
  bool called = false;
  auto hits = screener::screen_universe(
      {}, [](const std::string&, const std::string&) { return std::optional<Hit>(); },
      [&](size_t, size_t, const std::vector<Hit>&) { called = true; });
  EXPECT_TRUE(hits.empty());
  EXPECT_FALSE(called);
}

TEST_F(ScreeningTest, ScreenAllThemesBuildsTheUniverseFirst) {
  // BREAKOUT is listed under two themes and must be screened and found under each. The fake has no
  // listings set, so every request for one throws.
  write_theme_file(
      "테마,종목코드,종목명\n반도체,BREAKOUT,돌파\n인공지능(AI),BREAKOUT,돌파\n반도체,CAUTION,주의\n"
      "반도체,BROKEN,오류\n");
  fake->bars["BREAKOUT"] = wave(120, 0.3, 1.03, 3000);
  fake->bars["CAUTION"] = wave(120, 0, 1.0, 1200);
  fake->daily_errors["BROKEN"] = "실패";
  size_t universe_size = 0;
  int calls_before = -1;
  size_t last = 0;
  auto hits = screener::screen_all_themes([&](size_t done, size_t, const std::vector<Hit>&) { last = done; },
                                          [&](const std::vector<UniverseEntry>& u) {
                                            universe_size = u.size();
                                            // No daily download may have begun when the universe
                                            // callback fires, so a caller can announce the size
                                            // before the work starts.
                                            calls_before = fake->daily_calls;
                                          });
  EXPECT_EQ(universe_size, 4u);  // every top list failed: the theme file alone
  EXPECT_EQ(calls_before, 0);
  EXPECT_EQ(last, 4u);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].code, "BREAKOUT");
  EXPECT_EQ(hits[1].code, "BREAKOUT");
  // The two hits tie on both scores, so which theme comes first is not fixed. The test asks only
  // that they differ.
  EXPECT_NE(hits[0].theme, hits[1].theme);

  // A theme file that cannot be read stops the run before any stock or callback.
  write_theme_file("테마,종목코드,종목명\n\xB9\xDD,005930,x\n");
  bool universe_called = false;
  EXPECT_THROW(screener::screen_all_themes({}, [&](const auto&) { universe_called = true; }), std::runtime_error);
  EXPECT_FALSE(universe_called);
}

// ---- the month's result file and the report -----------------------------------------------------

TEST_F(ScreeningTest, MonthResultFileLines) {
  Hit a = hit("AAPL", 80, 3.456, "Apple, Inc.");
  a.price = 189.46;
  a.high_52w = 199.5;
  a.theme = "S&P500 시총상위500";
  Hit b = hit("005930", 70, 3.0, "삼성전자");
  b.price = 71500;
  b.high_52w = 88800;
  b.signal = "지지 후 반등";
  b.theme = "반도체";
  const std::string text = screener::top3_cache_text({a, b}, core::make_date(2026, 3, 9));
  EXPECT_EQ(text,
            "기준월:2026-03\n생성일:2026-03-09\n"
            "AAPL,Apple, Inc.,189.46,199.5,거래량 동반 저항돌파,3.46,S&P500 시총상위500\n"
            "005930,삼성전자,71500,88800,지지 후 반등,3.00,반도체");
  // Index 2 is the first stock, after the two header lines. Its seven fields split into eight
  // pieces, because the name breaks into "Apple" and " Inc."; fields after the name are therefore
  // shifted when counted from the left.
  EXPECT_EQ(split(split(text, '\n')[2], ',').size(), 8u);  // the comma in the name is not quoted

  // Unlike top3_cache_text, this takes no date and stamps the file with today's, so the expected
  // text is built from the current date.
  screener::save_top3_cache({a});
  const std::string saved = testsupport::read_file(dir / "이달의_추천종목.txt");
  const std::string iso = core::iso_date(core::today_local());
  EXPECT_EQ(saved, "기준월:" + iso.substr(0, 7) + "\n생성일:" + iso +
                       "\nAAPL,Apple, Inc.,189.46,199.5,거래량 동반 저항돌파,3.46,S&P500 시총상위500");

  // An empty result still replaces the earlier file, leaving the two header lines and no line feed
  // at the end. Last run's stocks do not linger.
  screener::save_top3_cache({});
  EXPECT_EQ(testsupport::read_file(dir / "이달의_추천종목.txt"), "기준월:" + iso.substr(0, 7) + "\n생성일:" + iso);

  // Saving does not create a missing folder; it throws. TearDown later resets the base folder.
  storage::set_base_dir_for_tests(dir / "no such folder");
  EXPECT_THROW(screener::save_top3_cache({}), std::runtime_error);
}

TEST(ScreeningReport, Text) {
  // The notes follow every report, with hits or without, after one empty line.
  const std::string notes =
      "\n\n※ 이 목록은 '종목 분석' 탭과 같은 기술 신호·최종판단 로직으로 주의사항 없는\n"
      "   순수 '매수검토' 판정이 나온 종목만 걸러낸 후보입니다(하락 다이버전스 등 매도 신호가\n"
      "   있는 종목, 저항 근접·과열 등으로 '매수검토(주의)' 판정된 종목은 자동 제외).\n"
      "   성장산업/독점력 여부와 밸류에이션·수급은 본인이 직접 점검해야 합니다.\n"
      "   개별 종목은 매매알고리즘_분석 [종목코드]로 상세 확인하세요.";
  const core::Date d = core::make_date(2026, 3, 9);
  EXPECT_EQ(screener::screening_report_text({}, 0, d),
            "===== 신규종목 스크리닝 · 2026-03-09 (관심업종 0개 대상) =====\n조건에 해당하는 종목이 없습니다." + notes);
  Hit a = hit("005930", 80, 3.456, "삼성전자");
  a.price = 71500;
  a.high_52w = 88800;
  a.theme = "반도체";
  Hit b = hit("AAPL", 70, 2.0, "Apple");
  // A third decimal shows the rounding: dollar prices print with two decimals, 189.456 as $189.46,
  // while won prices print whole with thousands separators.
  b.price = 189.456;
  b.high_52w = 199.5;
  b.signal = "지지 후 반등";
  b.theme = "나스닥 시총상위200";
  // Hits are printed in the order given, without ranking them again. The universe size is passed
  // separately from the hits and printed without a separator.
  EXPECT_EQ(screener::screening_report_text({a, b}, 1128, d),
            "===== 신규종목 스크리닝 · 2026-03-09 (관심업종 1128개 대상) =====\n"
            "- [반도체] 삼성전자(005930)  현재가 71,500원  52주고가 88,800원  신호: 거래량 동반 저항돌파  점수: 3.46\n"
            "- [나스닥 시총상위200] Apple(AAPL)  현재가 $189.46  52주고가 $199.50  신호: 지지 후 반등  점수: 2.00" +
                notes);
  EXPECT_EQ(storage::to_utf8(screener::screening_report_path(d).filename()), "신규종목_스크리닝_20260309.txt");
}

}  // namespace
