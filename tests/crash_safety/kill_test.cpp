// A child process rewrites the stock list, the brokerage settings, the market-cap cache and the
// password file (and, in a second test, the bars and flow rows of the market-data store) in a
// loop, alternating two versions; the parent kills it with SIGKILL at a random moment and checks
// that every file is one of the two versions, complete. A file written in place is damaged only
// for a small part of the cycle, so it takes a few hundred kills to see it surely.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/auth.h"
#include "brokerage/toss_api.h"
#include "holdings/stock_lists.h"
#include "market_data/store.h"
#include "platform/atomic_file.h"
#include "platform/storage.h"
#include "screening/universe.h"
#include "tests/support/test_support.h"

namespace {

using ojson = nlohmann::ordered_json;

// Two versions of every file, large enough that one write takes a while.
struct Version {
  std::vector<holdings::StockRow> stocks;
  ojson settings;
  screener::CodeNames caps;
  std::string password;
};

Version make_version(char tag, std::size_t rows) {
  Version v;
  for (std::size_t i = 0; i < rows; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%06zu", i * 7 + (tag == 'A' ? 1 : 3));
    v.stocks.emplace_back(code, std::string("종목,\"") + tag + std::to_string(i));
    v.caps.emplace_back(code, std::string("시총") + tag + std::to_string(i));
  }
  v.settings = ojson{{"client_id", std::string("id-") + tag},
                     {"client_secret", std::string("secret-") + tag},
                     {"account_seq", tag == 'A' ? 1 : 2},
                     {"account_no", std::string("no-") + tag},
                     {"memo", std::string(20000, tag)}};
  v.password = std::string("암호-") + tag;
  return v;
}

void write_all(const Version& v) {
  holdings::_write_stock_csv(storage::holdings_path(), v.stocks);
  toss::_save_config(v.settings);
  screener::_save_marketcap_cache("KOSPI", v.caps);
  app::_save_password(v.password);
}

// How long one rewrite of every file takes on this machine; fsync makes it differ a lot between
// machines, and the kills must spread over whole cycles, not only over their first files.
std::chrono::microseconds cycle_time(const Version& a, const Version& b) {
  constexpr int N = 10;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < N; ++i) write_all(i % 2 ? a : b);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / N;
}

class KillTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::ScopedEnv local{"LOCALAPPDATA", (dir / "local").string()};
  testsupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
  void SetUp() override {
    storage::set_base_dir_for_tests(dir / "program");
    std::filesystem::create_directories(dir / "program");
    storage::detail::reset();
    storage::init();
  }
};

// Which version a file holds: 'A', 'B', or '?' (damaged, missing, mixed).
char stocks_version(const Version& a, const Version& b) {
  try {
    const auto rows = holdings::_load_stock_csv(storage::holdings_path());
    if (rows == a.stocks) return 'A';
    if (rows == b.stocks) return 'B';
  } catch (const std::exception&) {
  }
  return '?';
}

char settings_version() {
  const auto text = atomic_file::read(storage::shared_config_path());
  if (!text) return '?';
  const ojson j = ojson::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("client_id") || !j.contains("memo")) return '?';
  const std::string id = j["client_id"].get<std::string>();
  const char tag = id == "id-A" ? 'A' : id == "id-B" ? 'B' : '?';
  if (tag == '?' || j["account_no"] != std::string("no-") + tag || j["memo"] != std::string(20000, tag)) return '?';
  return tag;
}

char caps_version(const Version& a, const Version& b) {
  const ojson all = screener::_load_marketcap_cache_all();
  if (!all.contains("KOSPI")) return '?';
  screener::CodeNames got;
  for (const auto& [code, name] : all["KOSPI"].items()) got.emplace_back(code, name.get<std::string>());
  if (got == a.caps) return 'A';
  if (got == b.caps) return 'B';
  return '?';
}

char password_version(const Version& a, const Version& b) {
  const bool is_a = app::_verify_password(a.password);
  const bool is_b = app::_verify_password(b.password);
  if (is_a == is_b) return '?';
  return is_a ? 'A' : 'B';
}

TEST_F(KillTest, EveryFileIsTheOldOrTheNewVersionAfterSigkill) {
  const Version a = make_version('A', 1000);
  const Version b = make_version('B', 1000);
  // The secret key and every folder exist before the first kill; A is everywhere afterwards.
  write_all(a);
  const auto cycle = cycle_time(a, b);

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", one cycle " + std::to_string(cycle.count()) + " us");
  // Uniform over the child's first two cycles: every moment of a cycle is as likely to be hit.
  std::uniform_int_distribution<long> delay_us(0, std::max<long>(2 * cycle.count(), 1000));

  int seen_b = 0;
  constexpr int ROUNDS = 600;
  for (int round = 0; round < ROUNDS; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      // From now on every kill lands somewhere inside a rewrite; the first one writes B.
      (void)!write(ready[1], "x", 1);
      for (int i = 0;; ++i) write_all(i % 2 ? a : b);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer died before it began";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;

    const char s = stocks_version(a, b), c = settings_version(), m = caps_version(a, b), p = password_version(a, b);
    ASSERT_NE(s, '?') << "stock list damaged in round " << round;
    ASSERT_NE(c, '?') << "settings damaged in round " << round;
    ASSERT_NE(m, '?') << "market-cap cache damaged in round " << round;
    ASSERT_NE(p, '?') << "password file damaged in round " << round;
    seen_b += (s == 'B') + (c == 'B') + (m == 'B') + (p == 'B');
  }
  // The kills must have landed at different points of the cycle, not always before it began.
  EXPECT_GT(seen_b, 0);
  EXPECT_LT(seen_b, 4 * ROUNDS);
}

// The store's bars of one code, whole versions A and B, as the reader writes them.
market_data::StoredSeries store_version(char tag, std::size_t rows) {
  market_data::StoredSeries s;
  s.covered_from = core::make_date(2015, 1, 1);
  s.fetched_on = core::make_date(2027, 1, 4);
  s.fetched_at = tag;
  s.bars.columns = {{"Open", {}}, {"Close", {}}, {"Volume", {}}};
  for (std::size_t i = 0; i < rows; ++i) {
    s.bars.dates.push_back(s.covered_from + std::chrono::days(static_cast<long>(i)));
    const double base = tag == 'A' ? 1000 : 500;
    s.bars.columns[0].second.push_back(base + static_cast<double>(i));
    s.bars.columns[1].second.push_back(base + static_cast<double>(i) + 0.5);
    s.bars.columns[2].second.push_back(static_cast<double>(i * 10));
  }
  return s;
}

// The store's flow rows of one code, whole versions A and B.
market_data::StoredFlow flow_version(char tag, std::size_t rows) {
  market_data::StoredFlow f;
  f.fetched_on = core::make_date(2027, 1, 4);
  f.fetched_at = tag;
  for (std::size_t i = 0; i < rows; ++i) {
    const double v = (tag == 'A' ? 1 : -1) * static_cast<double>(i);
    f.rows.push_back(market_data::FlowRow{core::make_date(2020, 1, 1) + std::chrono::days(static_cast<long>(i)), v,
                                          v + 0.5, 1e6 + v, 25 + v / 1e4});
  }
  return f;
}

char flow_version_of(const std::optional<market_data::StoredFlow>& got, const market_data::StoredFlow& a,
                     const market_data::StoredFlow& b) {
  if (!got || got->rows.size() != a.rows.size()) return '?';
  for (const auto* v : {&a, &b}) {
    bool same = got->fetched_at == v->fetched_at;
    for (std::size_t i = 0; same && i < v->rows.size(); ++i)
      same = got->rows[i].day == v->rows[i].day && got->rows[i].institution == v->rows[i].institution &&
             got->rows[i].rate == v->rows[i].rate;
    if (same) return static_cast<char>(v->fetched_at);
  }
  return '?';
}

TEST_F(KillTest, StoreIsReadableWithOneWholeVersionAfterSigkill) {
  const auto file = dir / "store.sqlite3";
  const auto a = store_version('A', 3000), b = store_version('B', 3000);
  const auto fa = flow_version('A', 1500), fb = flow_version('B', 1500);
  auto version_of = [&](const market_data::StoredSeries& got) {
    if (got.bars.dates != a.bars.dates) return '?';
    if (got.fetched_at == 'A' && got.bars.columns[0].second == a.bars.columns[0].second &&
        got.bars.columns[1].second == a.bars.columns[1].second)
      return 'A';
    if (got.fetched_at == 'B' && got.bars.columns[0].second == b.bars.columns[0].second &&
        got.bars.columns[1].second == b.bars.columns[1].second)
      return 'B';
    return '?';
  };
  std::chrono::microseconds cycle{};
  {
    market_data::Store store(file);
    store.replace("005930", a);
    store.replace_flow("005930", fa);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
      store.replace("005930", i % 2 ? a : b);
      store.replace_flow("005930", i % 2 ? fa : fb);
    }
    cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 10;
  }
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", one write " + std::to_string(cycle.count()) + " us");
  // The killed writer opens the store and writes several times before version A can show (its
  // first writes leave B), and on a loaded machine it runs slower than the cycle measured here:
  // kill moments spread over several cycles.
  std::uniform_int_distribution<long> delay_us(0, std::max<long>(6 * cycle.count(), 5000));

  int seen_b = 0, seen_flow_b = 0;
  constexpr int ROUNDS = 200;
  for (int round = 0; round < ROUNDS; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      market_data::Store store(file);
      (void)!write(ready[1], "x", 1);
      for (int i = 0;; ++i) {
        // Whole replacements and tail merges, as the reader makes them.
        if (i % 3 == 2) {
          store.replace("005930", i % 2 ? a : b);
          store.replace_flow("005930", i % 2 ? fa : fb);
        } else {
          store.merge("005930", i % 2 ? a : b);
          store.merge_flow("005930", i % 2 ? fa : fb);
        }
      }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the writer died before it began";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    market_data::Store store(file);
    ASSERT_EQ(store.notice(), "") << "round " << round;
    const auto got = store.series("005930");
    ASSERT_TRUE(got) << "round " << round;
    const char v = version_of(*got);
    ASSERT_NE(v, '?') << "store bars mixed or damaged in round " << round;
    const char fv = flow_version_of(store.flow("005930"), fa, fb);
    ASSERT_NE(fv, '?') << "store flow rows mixed or damaged in round " << round;
    seen_b += v == 'B';
    seen_flow_b += fv == 'B';
  }
  EXPECT_GT(seen_b, 0);
  EXPECT_LT(seen_b, ROUNDS);
  EXPECT_GT(seen_flow_b, 0);
  EXPECT_LT(seen_flow_b, ROUNDS);
}

}  // namespace
