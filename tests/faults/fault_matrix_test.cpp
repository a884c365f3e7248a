// Every client of an outside service, against the sample market with every service faulted the
// same way (stall, reset, 5xx, malformed, truncated, oversized, trickle): each call ends within
// its own time-outs plus a small margin, gives the result it promises for a failure, never leaks
// a brokerage secret into a text, and (oversized) keeps its memory bounded.
//
// Time-outs are scaled down (http::set_timeout_scale_for_tests) so the matrix waits out every
// client's real time-outs in a tenth of the time; a client that waited on anything but its own
// time-outs (a missing one, a retry loop) would still overrun its bound.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "brokerage/toss_api.h"
#include "company/company_data.h"
#include "company/news.h"
#include "company/yahoo_finance.h"
#include "engine/investor_flow.h"
#include "engine/stock_search.h"
#include "etf/etf_analysis.h"
#include "holdings/sector_data.h"
#include "maintenance/health_check.h"
#include "maintenance/update.h"
#include "market_data/live_source.h"
#include "platform/http.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "sample_market/server.h"
#include "sample_market/svc_toss.h"
#include "screening/screening.h"
#include "screening/universe.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using sample_market::FaultKind;
using Clock = std::chrono::steady_clock;

namespace {

#if defined(__has_feature)
#define RAON_HAS_FEATURE(x) __has_feature(x)
#else
#define RAON_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_THREAD__) || RAON_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || RAON_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
constexpr bool kSanitized = kThreadSanitizer || kAddressSanitizer;

// RAON_FAULT_TIMEOUT_SCALE=1 runs the matrix with the clients' real time-outs (ten times longer).
const double kScale = [] {
  const char* v = std::getenv("RAON_FAULT_TIMEOUT_SCALE");
  const double f = v ? std::atof(v) : 0.0;
  return f > 0 ? f : 0.1;
}();
// What a call may take beyond its scaled time-outs: thread start, the sample market, a loaded
// machine (more under the sanitizers).
constexpr double kMargin = kSanitized ? 2.0 : 0.4;
// An oversized answer also takes the time to receive up to the size limit (64 MiB and more),
// which the sanitizers slow down most.
constexpr double kTransfer = kSanitized ? 20.0 : 2.0;
// Peak growth of resident memory while one call meets an oversized answer: the HTTP client's
// body limit (64 MiB) and one copy or reallocation of it.
constexpr std::size_t kMemoryBound = 2 * http::DEFAULT_MAX_BYTES;
constexpr std::size_t kOversize = 1ull << 30;

const FaultKind kKinds[] = {FaultKind::Stall,     FaultKind::Reset,     FaultKind::Http5xx, FaultKind::Malformed,
                            FaultKind::Truncated, FaultKind::Oversized, FaultKind::Trickle};

bool has_hangul(std::string_view s) {
  // U+AC00..U+D7A3 are encoded with a lead byte EA..ED.
  for (unsigned char c : s)
    if (c >= 0xEA && c <= 0xED) return true;
  return false;
}

struct Client {
  std::string name;
  // Seconds of time-outs the call may wait out in sequence (unscaled): the number of requests
  // it makes one after another times each one's time-out.
  double waits;
  // Its failure is an exception with a Korean text (else it must return its failure result).
  bool may_throw;
  // Runs the call; "" when the value it returned is its promised failure result, else why not.
  std::function<std::string(FaultKind)> run;
  // Waits of its own that no time-out scales (seconds).
  double pauses = 0;
  std::size_t oversize = kOversize;
  // Requests it may have in flight at once, each allowed kMemoryBound.
  std::size_t side_by_side = 1;
  // Bytes it takes in before refusing an oversized answer; the time to receive them grows with it.
  std::size_t receive_limit = http::DEFAULT_MAX_BYTES;
};

struct Outcome {
  std::string verdict;
  double seconds = 0;
  std::size_t peak_growth = 0;
};

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Samples resident memory while a call runs and keeps the highest value.
class PeakMemory {
 public:
  PeakMemory()
      : thread_([this] {
          while (!stop_) {
            const std::size_t now = resident_bytes();
            std::size_t seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~PeakMemory() {
    stop_ = true;
    thread_.join();
  }
  void restart() { peak_ = resident_bytes(); }
  std::size_t peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

class FaultMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Freed large buffers go back to the system at once, so resident memory shows what a call holds.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    dir_ = new testsupport::TempDir;
    user_env_ = new testsupport::ScopedEnv("LOCALAPPDATA", (dir_->path() / "user").string());
    fs::create_directories(base());
    storage::set_base_dir_for_tests(base());
    market_ = new sample_market::SampleMarket(sample_market::ServerOptions{{}, 256});
    sources::point_all_at(market_->start());
    http::set_default_timeout(http::DEFAULT_TIMEOUT_SECONDS);
    http::set_timeout_scale_for_tests(kScale);

    const auto keys = sample_market::toss_demo_keys();
    toss::setup_credentials(keys.client_id, keys.client_secret);
    secrets_ = {keys.client_id, keys.client_secret};

    // The program folder's files the calls read: a small theme file, three ETF candidates and
    // the last Korean market-cap lists (the fallback when the listing cannot be had).
    testsupport::write_file(
        screener::THEME_UNIVERSE_PATH(),
        "테마,종목코드,종목명\n반도체,005930,삼성전자\n반도체,000660,SK하이닉스\n인공지능(AI),NVDA,엔비디아\n");
    testsupport::write_file(etf_analysis::OVERSEAS_CANDIDATES_PATH(),
                            "티커,이름\nSPY,SPDR S&P 500\nQQQ,Invesco QQQ\nTLT,iShares 20+ Year Treasury\n");
    screener::_save_marketcap_cache("KOSPI", kospi_cache());
    screener::_save_marketcap_cache("KOSDAQ", {{"247540", "에코프로비엠"}, {"086520", "에코프로"}});
    testsupport::write_file(manual_path(), "old manual");
  }

  static void TearDownTestSuite() {
    delete market_;
    delete user_env_;
    delete dir_;
  }

  static fs::path base() { return dir_->path() / "program"; }
  static fs::path manual_path() { return base() / "사용설명서.pdf"; }
  static screener::CodeNames kospi_cache() {
    return {{"005930", "삼성전자"},         {"000660", "SK하이닉스"}, {"373220", "LG에너지솔루션"},
            {"207940", "삼성바이오로직스"}, {"005380", "현대차"},     {"000270", "기아"}};
  }

  // Fresh clients and caches, then a warm brokerage token (so the brokerage reads meet the
  // fault, not only the token request), then every service faulted.
  static void prepare(FaultKind kind) {
    market_->knobs().clear_faults();
    market_data::set_reader(market_data::make_live_reader());
    core::set_yahoo_client(core::make_yahoo_http_client());
    core::detail::clear_company_caches();
    toss::detail::reset_token_cache();
    token_ = toss::_get_access_token();
    toss::_get_account_seq();
    market_->knobs().set_oversize_bytes(kOversize);
    for (const auto& [service, url] : sources::defaults()) market_->knobs().add_fault({service, kind, -1});
  }

  static Outcome run_one(const Client& c, FaultKind kind) {
    Outcome o;
    const auto t0 = Clock::now();
    try {
      o.verdict = c.run(kind);
    } catch (const std::runtime_error& e) {
      // market_data::Error, http::Error, FetchTimeout and the clients' Korean errors.
      if (!c.may_throw)
        o.verdict = std::string("threw instead of giving its failure result: ") + e.what();
      else if (!has_hangul(e.what()))
        o.verdict = std::string("error text is not Korean: ") + e.what();
      else
        o.verdict = leaked(e.what());
    } catch (const std::exception& e) {
      o.verdict = std::string("unexpected exception: ") + e.what();
    }
    o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return o;
  }

  // "" unless a text holds a brokerage key or the token.
  static std::string leaked(const std::string& text) {
    for (const auto& s : secrets_)
      if (!s.empty() && text.find(s) != std::string::npos) return "text holds a brokerage key: " + text;
    if (!token_.empty() && text.find(token_) != std::string::npos) return "text holds the token: " + text;
    return "";
  }

  // Each wait may run over by the client's 100 ms check interval (8 % of the shortest scaled one).
  static double bound(const Client& c, FaultKind kind) {
    const double transfer =
        kTransfer * std::max(1.0, static_cast<double>(c.receive_limit) / static_cast<double>(http::DEFAULT_MAX_BYTES));
    return c.waits * kScale * 1.08 + c.pauses + kMargin + (kind == FaultKind::Oversized ? transfer : 0.0);
  }

  static std::vector<Client> clients();

  static testsupport::TempDir* dir_;
  static testsupport::ScopedEnv* user_env_;
  static sample_market::SampleMarket* market_;
  static std::vector<std::string> secrets_;
  static std::string token_;
};

testsupport::TempDir* FaultMatrix::dir_ = nullptr;
testsupport::ScopedEnv* FaultMatrix::user_env_ = nullptr;
sample_market::SampleMarket* FaultMatrix::market_ = nullptr;
std::vector<std::string> FaultMatrix::secrets_;
std::string FaultMatrix::token_;

core::Date day(int y, unsigned m, unsigned d) {
  return core::Date{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

std::string empty_or(bool empty, const char* what) {
  return empty ? "" : std::string("returned ") + what + " under a fault";
}

// A brokerage read: a failure with a Korean text that names no secret.
std::string not_ok(const std::function<nlohmann::ordered_json()>& read,
                   const std::function<std::string(const std::string&)>& leaked) {
  std::string error;
  try {
    read();
    return "reported success under a fault";
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  if (!has_hangul(error)) return "error text is not Korean: " + error;
  return leaked(error);
}

std::vector<Client> FaultMatrix::clients() {
  const double R = http::DEFAULT_TIMEOUT_SECONDS;  // the reader's and the Yahoo client's default
  const double N = core::NAVER_TIMEOUT_SECONDS;    // Naver and WiseReport
  return {
      // Naver's XML chart, then the date-range text, then the mobile chart.
      {"daily bars 005930", 3 * R, true,
       [](FaultKind) {
         return empty_or(market_data::reader().daily("005930", day(2024, 1, 2), day(2024, 6, 28)).empty(), "bars");
       }},
      {"daily bars AAPL", R, true,
       [](FaultKind) {
         return empty_or(market_data::reader().daily("AAPL", day(2024, 1, 2), day(2024, 6, 28)).empty(), "bars");
       }},
      // Today's listing file and four earlier days, each a failed attempt.
      {"listing KRX", 5 * R, true,
       [](FaultKind) { return empty_or(market_data::reader().listing("KRX").rows.empty(), "rows"); }},
      {"listing ETF/KR", R, true,
       [](FaultKind) { return empty_or(market_data::reader().listing("ETF/KR").rows.empty(), "rows"); }},
      {"listing NASDAQ", 2 * R, true,
       [](FaultKind) { return empty_or(market_data::reader().listing("NASDAQ").rows.empty(), "rows"); }},
      {"listing S&P500", 2 * R, true,
       [](FaultKind) { return empty_or(market_data::reader().listing("S&P500").rows.empty(), "rows"); }},
      {"annual summary 005930", 2 * R, true,
       [](FaultKind) {
         return empty_or(market_data::reader().annual_financial_summary("005930").rows.empty(), "rows");
       }},
      {"fundamentals 005930", 2 * R, false,
       [](FaultKind) { return empty_or(!core::get_company_fundamentals(core::StockCode("005930")), "a record"); }},
      // The Naver symbol and record, then Yahoo's cookie and crumb.
      {"fundamentals AAPL", 2 * N + 2 * R, false,
       [](FaultKind) { return empty_or(!core::get_company_fundamentals(core::StockCode("AAPL")), "a record"); }},
      {"company overview 005930", N, false,
       [](FaultKind) { return empty_or(!core::get_kr_company_overview("005930"), "a description"); }},
      {"market cap 005930", 5 * R, false,
       [](FaultKind) {
         const auto [cap, shares] = core::get_market_cap_krx("005930");
         return empty_or(!cap && !shares, "figures");
       }},
      {"naver symbol AAPL", N, false,
       [](FaultKind) {
         const std::string s = core::_resolve_naver_reuters_code("AAPL");
         return s == "AAPL" ? "" : "gave " + s + " instead of the ticker";
       }},
      {"news 005930", N, false,
       [](FaultKind) { return empty_or(core::get_recent_news(core::StockCode("005930")).empty(), "news"); }},
      // The Naver symbol and news, then Yahoo's cookie, crumb and news.
      {"news AAPL", 2 * N + 3 * R, false,
       [](FaultKind) { return empty_or(core::get_recent_news(core::StockCode("AAPL")).empty(), "news"); }},
      {"translation", R, false,
       [](FaultKind) {
         const std::string t = core::_translate_to_korean("Hello world.");
         return t == "Hello world." ? "" : "gave " + t + " instead of the English text";
       }},
      {"ETF detail 069500", etf_analysis::FUNETF_TIMEOUT_SECONDS, true,
       [](FaultKind) { return empty_or(!etf_analysis::get_domestic_etf_detail("069500"), "a detail"); }},
      {"domestic ETF top", R, true,
       [](FaultKind) { return empty_or(etf_analysis::get_domestic_top(50).empty(), "a ranking"); }},
      {"overseas ETF SPY", R, true,
       [](FaultKind) { return empty_or(!etf_analysis::_overseas_one("SPY", "SPDR S&P 500"), "an entry"); }},
      {"overseas ETF ranking", R, false,
       [](FaultKind) {
         std::size_t calls = 0, last_done = 0, last_total = 0;
         const auto top = etf_analysis::screen_overseas_top(50, [&](std::size_t done, std::size_t total, const auto&) {
           ++calls;
           last_done = done;
           last_total = total;
         });
         if (!top.empty()) return std::string("ranked candidates under a fault");
         if (calls != 3 || last_done != 3 || last_total != 3)
           return "progress " + std::to_string(calls) + " calls, last " + std::to_string(last_done) + "/" +
                  std::to_string(last_total) + " (want 3 calls, 3/3)";
         return std::string();
       }},
      {"industry list", sector_data::TIMEOUT_SECONDS, true,
       [](FaultKind) {
         return std::string("returned ") + std::to_string(sector_data::get_sector_list().size()) + " industries";
       }},
      {"industry members", sector_data::TIMEOUT_SECONDS, true,
       [](FaultKind) {
         return std::string("returned ") + std::to_string(sector_data::get_sector_stocks("261").size()) + " members";
       }},
      {"brokerage holdings", toss::TIMEOUT_SECONDS, false,
       [](FaultKind) { return not_ok([] { return toss::fetch_holdings(); }, leaked); }},
      {"brokerage buying power", toss::TIMEOUT_SECONDS, false,
       [](FaultKind) { return not_ok([] { return toss::fetch_buying_power("USD"); }, leaked); }},
      {"brokerage investor trading", toss::TIMEOUT_SECONDS, false,
       [](FaultKind) { return not_ok([] { return toss::fetch_investor_trading("005930", 20, ""); }, leaked); }},
      {"investor flow table 005930", toss::TIMEOUT_SECONDS, false,
       [](FaultKind) { return empty_or(!core::get_foreign_trading(core::StockCode("005930"), 0.5), "a table"); }},
      {"update offer", maintenance::VERSION_CHECK_TIMEOUT_SECONDS, false,
       [](FaultKind) { return empty_or(!maintenance::fetch_update_offer("2.0.4"), "an offer"); }},
      {"update download", maintenance::DOWNLOAD_TIMEOUT_SECONDS, false,
       [](FaultKind) {
         const auto paths = maintenance::UpdatePaths::for_executable(base() / "download" / "raon-stock");
         fs::create_directories(paths.program_dir);
         std::string failure;
         try {
           maintenance::_download_update(paths, "2.0.5", "2.0.4");
         } catch (const std::exception& e) {
           failure = e.what();
         }
         maintenance::_remove_download(paths);
         if (failure.empty()) return std::string("reported a finished download under a fault");
         if (!has_hangul(failure)) return "failure text is not Korean: " + failure;
         for (const auto& e : fs::directory_iterator(paths.program_dir))
           return "left " + e.path().filename().string() + " behind";
         return std::string();
       },
       0, 256u << 20},
      {"manual refresh", maintenance::MANUAL_TIMEOUT_SECONDS, false,
       [](FaultKind) {
         maintenance::_update_manual_quietly(manual_path());
         if (fs::file_size(manual_path()) != 10 || testsupport::read_file(manual_path()) != "old manual")
           return "manual replaced by " + std::to_string(fs::file_size(manual_path())) + " bytes";
         for (const auto& e : fs::directory_iterator(base()))
           if (e.path().filename().string().starts_with("사용설명서.pdf."))
             return "left " + e.path().filename().string();
         return std::string();
       },
       0, kOversize, 1, 512u << 20},  // the manual is streamed to disk up to its own 512 MiB limit
      // Daily bars, the first flow page, the KOSPI list (its listing days).
      {"health check", 3 * R + toss::TIMEOUT_SECONDS + 5 * R, false,
       [](FaultKind) {
         const auto records = maintenance::run_quick_checks();
         if (records.size() != 3) return "gave " + std::to_string(records.size()) + " records";
         for (std::size_t i = 0; i < 2; ++i)
           if (records[i].ok != false || !has_hangul(records[i].detail))
             return "check " + records[i].name + " did not fail with a Korean text: " + records[i].detail;
         // The KOSPI check reads the market-cap list, which falls back to the local copy.
         if (records[2].ok != true) return "the KOSPI check did not use the local list: " + records[2].detail;
         return std::string();
       }},
      {"bounded daily bars 005930", 0, true,
       [](FaultKind kind) {
         try {
           const auto t = screener::_fetch_daily_bounded("005930", 1.3, 1.5);
           return empty_or(t.empty(), "bars");
         } catch (const screener::FetchTimeout& e) {
           // An oversized answer may still be arriving when the limit passes.
           if (kind != FaultKind::Stall && kind != FaultKind::Trickle && kind != FaultKind::Oversized)
             return std::string("timed out on a fault that answers at once: ") + e.what();
           return std::string(e.what()) == "005930 조회 시간 초과" ? "" : std::string("text: ") + e.what();
         }
       },
       1.5},
      {"KOSPI top list", 5 * R, false,
       [](FaultKind) {
         const auto top = screener::_get_top_marketcap_by_market("KOSPI", 3);
         const auto all = kospi_cache();
         const auto want = screener::CodeNames(all.begin(), all.begin() + 3);
         return top == want ? "" : "did not give the local list's first three";
       }},
      // The four lists one after another: KRX twice, S&P 500 (its listing), NASDAQ.
      {"top lists", 5 * R + 5 * R + 2 * R + 2 * R, false,
       [](FaultKind) {
         const auto lists = screener::get_top_lists(5);
         std::vector<std::string> with_list, with_error;
         for (const auto& [k, v] : lists.results) with_list.push_back(k);
         for (const auto& [k, v] : lists.errors)
           if (has_hangul(v)) with_error.push_back(k);
         if (with_list != std::vector<std::string>{"코스피", "코스닥"})
           return std::string("lists other than the two local ones");
         if (with_error != std::vector<std::string>{"S&P500", "나스닥"}) return std::string("missing Korean errors");
         return std::string();
       }},
      // The four lists side by side; the KRX ones take longest.
      {"screening universe", 5 * R, false,
       [](FaultKind) {
         const auto u = screener::get_theme_universe();
         std::size_t themed = 0;
         for (const auto& e : u) themed += e.theme == "반도체" || e.theme == "인공지능(AI)";
         return themed == 3 ? "" : "theme entries: " + std::to_string(themed) + " of 3";
       },
       0, kOversize, 4},
      // The five listings one after another; then the two files beside the program.
      {"stock name index", 5 * R + R + 2 * R + 2 * R + 2 * R, false,
       [](FaultKind) {
         const auto index = core::_build_name_index();
         const std::vector<core::CodeName> want = {
             {"SPY", "SPDR S&P 500"}, {"QQQ", "Invesco QQQ"},   {"TLT", "iShares 20+ Year Treasury"},
             {"005930", "삼성전자"},  {"000660", "SK하이닉스"}, {"NVDA", "엔비디아"}};
         return index == want ? "" : "index of " + std::to_string(index.size()) + " entries, not the two files' 6";
       }},
      // The universe (its KRX lists), then every entry's daily bars side by side.
      {"screening run", 5 * R + 3 * R, false,
       [](FaultKind) {
         std::size_t universe = 0, calls = 0, last_done = 0, last_total = 0;
         // Every entry's bars failing is an outage: the run fails with its own text, not "no hits".
         try {
           const auto hits = screener::screen_all_themes(
               [&](std::size_t done, std::size_t total, const auto&) {
                 ++calls;
                 last_done = done;
                 last_total = total;
               },
               [&](const std::vector<screener::UniverseEntry>& u) { universe = u.size(); });
           return "no outage reported (" + std::to_string(hits.size()) + " hits)";
         } catch (const screener::PriceSourcesDown& e) {
           if (e.failed() != 9 || e.checked() != 9 || !has_hangul(e.what()))
             return "outage of " + std::to_string(e.failed()) + "/" + std::to_string(e.checked()) + ": " + e.what();
         }
         // Three theme rows, the four KOSPI and two KOSDAQ stocks of the local lists not in them.
         if (universe != 9 || calls != 9 || last_done != 9 || last_total != 9)
           return "universe " + std::to_string(universe) + ", progress " + std::to_string(calls) + " calls, last " +
                  std::to_string(last_done) + "/" + std::to_string(last_total) + " (want 9)";
         return std::string();
       },
       0, kOversize, 9},
  };
}

TEST_F(FaultMatrix, EveryClientEndsInTimeWithItsFailureResult) {
  const auto all = clients();
  PeakMemory memory;
  for (const FaultKind kind : kKinds) {
    SCOPED_TRACE(std::string(sample_market::fault_name(kind)));
    // Oversized answers run one call at a time and say nothing about threads; under the thread
    // checker 64 MiB per call take seconds each (the plain and address-checked runs cover them).
    if (kind == FaultKind::Oversized && kThreadSanitizer) continue;
    prepare(kind);
    std::vector<Outcome> outcomes(all.size());
    if (kind == FaultKind::Oversized) {
      // One at a time, so each call's memory is its own.
      for (std::size_t i = 0; i < all.size(); ++i) {
        market_->knobs().set_oversize_bytes(all[i].oversize);
        memory.restart();
        const std::size_t before = resident_bytes();
        outcomes[i] = run_one(all[i], kind);
        outcomes[i].peak_growth = memory.peak() > before ? memory.peak() - before : 0;
      }
    } else {
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < all.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = run_one(all[i], kind); });
      for (auto& t : threads) t.join();
    }
    market_->knobs().clear_faults();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Client& c = all[i];
      const Outcome& o = outcomes[i];
      EXPECT_EQ(o.verdict, "") << c.name;
      EXPECT_LE(o.seconds, bound(c, kind)) << c.name;
      if (kind == FaultKind::Oversized && !kSanitized) {
        EXPECT_LE(o.peak_growth, kMemoryBound * c.side_by_side) << c.name;
      }
      std::printf(
          "%-10s %-28s %6.2f s (bound %5.2f)%s\n", std::string(sample_market::fault_name(kind)).c_str(), c.name.c_str(),
          o.seconds, bound(c, kind),
          kind == FaultKind::Oversized ? (" peak +" + std::to_string(o.peak_growth >> 20) + " MiB").c_str() : "");
    }
  }
}

// The token request itself under every fault: the reads give their failure result, no secret.
TEST_F(FaultMatrix, BrokerageTokenRequestFailsCleanly) {
  for (const FaultKind kind : kKinds) {
    SCOPED_TRACE(std::string(sample_market::fault_name(kind)));
    prepare(kind);
    toss::detail::reset_token_cache();
    const auto t0 = Clock::now();
    const std::string verdict = not_ok([] { return toss::fetch_holdings(); }, leaked);
    const double took = std::chrono::duration<double>(Clock::now() - t0).count();
    market_->knobs().clear_faults();
    EXPECT_EQ(verdict, "");
    EXPECT_LE(took, toss::TIMEOUT_SECONDS * kScale * 1.08 + kMargin + (kind == FaultKind::Oversized ? kTransfer : 0.0));
  }
}

}  // namespace
