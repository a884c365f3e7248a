// The local store and the reader in front of the live sources: what it answers must be what a
// whole fetch gives, on the sample market, across new days, a split and an outage.
#include "market_data/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "market_data/live_source.h"
#include "market_data/stored_reader.h"
#include "platform/sources.h"
#include "platform/storage.h"
#include "platform/today.h"
#include "sample_market/server.h"
#include "tests/support/test_support.h"

namespace {

using core::Date;
using market_data::Bars;

// 2027-01-04 is a Monday. The fixture pins both the client's day and the market's world to it, so
// every date counted back from it is the same whenever the tests run.
constexpr Date DAY{std::chrono::year{2027} / 1 / 4};

// Bars equal as a whole fetch would give them: days, column names and every value (NaN as NaN).
::testing::AssertionResult same_bars(const Bars& got, const Bars& want) {
  // Days are compared first, because the loop below uses one row index for both sides.
  if (got.dates != want.dates)
    return ::testing::AssertionFailure() << "days differ: " << got.dates.size() << " vs " << want.dates.size();
  if (got.columns.size() != want.columns.size()) return ::testing::AssertionFailure() << "column count differs";
  for (size_t k = 0; k < want.columns.size(); ++k) {
    if (got.columns[k].first != want.columns[k].first)
      return ::testing::AssertionFailure() << "column " << got.columns[k].first << " vs " << want.columns[k].first;
    for (size_t i = 0; i < want.dates.size(); ++i) {
      // at() throws if a column holds fewer values than there are days, so a short column in got
      // cannot pass unnoticed.
      double a = got.columns[k].second.at(i), b = want.columns[k].second.at(i);
      // Values must match exactly, with no tolerance. NaN never equals itself, so a gap on both
      // sides needs its own test, while a gap on one side alone is a difference.
      if (!(a == b || (std::isnan(a) && std::isnan(b))))
        return ::testing::AssertionFailure() << want.columns[k].first << " on " << core::iso_date(want.dates[i]) << ": "
                                             << a << " vs " << b;
    }
  }
  return ::testing::AssertionSuccess();
}

// Three days in a row with a NaN close on the middle one, so each test that stores these bars also
// checks that a gap survives the database.
Bars small_bars() {
  Bars b;
  b.dates = {core::make_date(2026, 12, 28), core::make_date(2026, 12, 29), core::make_date(2026, 12, 30)};
  b.columns = {{"Open", {1, 2, 3}}, {"Close", {1.5, std::nan(""), 3.5}}, {"Adj Close", {1.25, 2.25, 3.25}}};
  return b;
}

// The inner block destroys the first store, so everything checked after it has been read back from
// the file by a second one.
TEST(Store, KeepsBarsAcrossReopeningAndMergesTails) {
  testsupport::TempDir dir;
  const auto file = dir / "s.sqlite3";
  {
    market_data::Store store(file);
    EXPECT_EQ(store.notice(), "");
    market_data::StoredSeries s;
    s.covered_from = core::make_date(2026, 1, 1);
    s.fetched_on = core::make_date(2026, 12, 30);
    s.fetched_at = 42;
    s.bars = small_bars();
    store.replace("005930", s);

    // The tail starts on 30 December, the last day already stored, so the merge has to overwrite
    // one row and append another. Copying s leaves covered_from as it was.
    market_data::StoredSeries tail = s;
    tail.bars.dates = {core::make_date(2026, 12, 30), core::make_date(2026, 12, 31)};
    tail.bars.columns = {{"Open", {30, 31}}, {"Close", {30.5, 31.5}}, {"Adj Close", {30.25, 31.25}}};
    tail.fetched_at = 43;
    store.merge("005930", tail);
  }
  market_data::Store store(file);
  auto got = store.series("005930");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->covered_from, core::make_date(2026, 1, 1));
  // The merge takes the tail's fetch time, 43 in place of 42, while covered_from still tells how
  // far back the first fetch reached.
  EXPECT_EQ(got->fetched_at, 43);
  Bars want = small_bars();
  // Three stored days and two tail days give four rows, since 30 December is shared. Its open is
  // the tail's 30 and not the earlier 3; the rows of 28 and 29 December are untouched.
  want.dates.back() = core::make_date(2026, 12, 30);
  want.dates.push_back(core::make_date(2026, 12, 31));
  want.columns = {{"Open", {1, 2, 30, 31}},
                  {"Close", {1.5, std::nan(""), 30.5, 31.5}},
                  {"Adj Close", {1.25, 2.25, 30.25, 31.25}}};
  EXPECT_TRUE(same_bars(got->bars, want));
  EXPECT_FALSE(store.series("000660"));

  // The first date limits bars and the second limits flow rows. The limit day itself is kept: of
  // 28 to 31 December, the 30th and 31st remain.
  store.prune(core::make_date(2026, 12, 30), core::make_date(2020, 1, 1));
  got = store.series("005930");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bars.dates.size(), 2u);
  EXPECT_EQ(got->covered_from, core::make_date(2026, 12, 30));  // no longer complete before that

  store.clear();
  EXPECT_FALSE(store.series("005930"));
  EXPECT_EQ(store.code_count(), 0u);
}

market_data::FlowRow flow_row(Date day, double inst, double foreign, double held, double rate) {
  return market_data::FlowRow{day, inst, foreign, held, rate};
}

::testing::AssertionResult same_flow(const std::vector<market_data::FlowRow>& got,
                                     const std::vector<market_data::FlowRow>& want) {
  // Same rule as in same_bars: exact equality, or NaN on both sides. A lambda keeps the four field
  // comparisons below readable.
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  // Equal sizes are required before the loop, which indexes both vectors up to want.size().
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " rows vs " << want.size();
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i].day != want[i].day || !same(got[i].institution, want[i].institution) ||
        !same(got[i].foreigner, want[i].foreigner) || !same(got[i].held, want[i].held) ||
        !same(got[i].rate, want[i].rate))
      return ::testing::AssertionFailure() << "row " << i << " (" << core::iso_date(want[i].day) << ") differs";
  return ::testing::AssertionSuccess();
}

// A flow is written, then extended by a tail that overlaps it by one day, with bars of the same
// code in between. Neither kind may disturb the other, on merging or on pruning.
TEST(Store, KeepsFlowRowsMergesTailsAndPrunesThemWithTheBars) {
  testsupport::TempDir dir;
  const auto file = dir / "s.sqlite3";
  const double nan = std::nan("");
  const std::vector<market_data::FlowRow> first = {
      flow_row(core::make_date(2026, 12, 28), 10, -20, 3000, 25.5),
      flow_row(core::make_date(2026, 12, 29), nan, 5, nan, nan),  // a day the source gave in part
      flow_row(core::make_date(2026, 12, 30), -1, 2, 3002, 25.52),
  };
  {
    market_data::Store store(file);
    market_data::StoredFlow f;
    f.fetched_on = core::make_date(2026, 12, 30);
    f.fetched_at = 7;
    f.complete = true;
    f.rows = first;
    store.replace_flow("005930", f);
    // Bars and flow of one code live side by side.
    market_data::StoredSeries s;
    s.bars = small_bars();
    store.replace("005930", s);

    market_data::StoredFlow tail;
    tail.fetched_on = core::make_date(2026, 12, 31);
    tail.fetched_at = 8;
    tail.complete = true;
    // 30 December is given again with other numbers, so the merged flow must show -3, 4, 3004 and
    // 25.54 for that day and not the values of first.
    tail.rows = {flow_row(core::make_date(2026, 12, 30), -3, 4, 3004, 25.54),
                 flow_row(core::make_date(2026, 12, 31), 1, 1, 3005, 25.55)};
    store.merge_flow("005930", tail);
  }
  market_data::Store store(file);
  auto got = store.flow("005930");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->fetched_on, core::make_date(2026, 12, 31));
  EXPECT_EQ(got->fetched_at, 8);
  EXPECT_TRUE(got->complete);
  std::vector<market_data::FlowRow> want = {first[0], first[1],
                                            flow_row(core::make_date(2026, 12, 30), -3, 4, 3004, 25.54),
                                            flow_row(core::make_date(2026, 12, 31), 1, 1, 3005, 25.55)};
  EXPECT_TRUE(same_flow(got->rows, want));
  EXPECT_FALSE(store.flow("000660"));
  ASSERT_TRUE(store.series("005930"));
  EXPECT_TRUE(same_bars(store.series("005930")->bars, small_bars()));

  // Flow rows have their own limit; a flow that lost rows no longer reaches the source's first day.
  store.prune(core::make_date(2026, 1, 1), core::make_date(2026, 12, 29));
  got = store.flow("005930");
  ASSERT_TRUE(got);
  EXPECT_TRUE(same_flow(got->rows, {want.begin() + 1, want.end()}));
  EXPECT_FALSE(got->complete);
  EXPECT_EQ(store.series("005930")->bars.dates.size(), 3u);

  store.clear();
  EXPECT_FALSE(store.flow("005930"));
  EXPECT_FALSE(store.series("005930"));
}

// Reads the schema version over a connection of its own, so the check does not rely on what Store
// says of itself. Any failure on the way ends in -1: a statement that was not prepared stays null,
// and stepping it does not give a row.
int user_version(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(storage::to_utf8(file).c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
  int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

// Runs SQL without going through Store, to build files that Store itself would not write.
// ASSERT_EQ returns from the enclosing function, which is why this helper has to return void.
void run_sql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(storage::to_utf8(file).c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(Store, SchemaIsMigratedAndUnreadableFilesAreMovedAside) {
  testsupport::TempDir dir;
  // make prepares the file before the store opens it; moved_aside tells whether the store must set
  // that file apart and begin a new one.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
    bool moved_aside;
  };
  const Case cases[] = {
      {"no file", [](const auto&) {}, false},
      {"empty database of no version", [](const auto& f) { run_sql(f, "CREATE TABLE other(x)"); }, false},
      {"newer program's file", [](const auto& f) { run_sql(f, "PRAGMA user_version=99"); }, true},
      {"not a database", [](const auto& f) { testsupport::write_file(f, std::string(8192, 'x')); }, true},
      {"damaged header", [](const auto& f) {
         {
           // The inner block closes the store before its file is read as bytes, so no open
           // connection holds the database while it is being overwritten.
           market_data::Store s(f);
           market_data::StoredSeries one;
           one.bars = small_bars();
           s.replace("005930", one);
         }
         std::string bytes = testsupport::read_file(f);
         // An SQLite file starts with a 100-byte header. Overwriting just that part leaves the
         // pages behind it in place, yet the file can no longer be opened as a database.
         for (size_t i = 0; i < 100 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         testsupport::write_file(f, bytes);
       }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own file, c0 to c4, so a file moved aside in one case cannot be found by
    // the next.
    const auto file = dir / ("c" + std::to_string(n++) + ".sqlite3");
    c.make(file);
    market_data::Store store(file);
    auto aside = file;
    // The += of a path appends plain text without a separator, so the name becomes for example
    // c2.sqlite3.손상됨 in the same folder.
    aside += ".손상됨";
    EXPECT_EQ(std::filesystem::exists(aside), c.moved_aside);
    // The user is told exactly when a file was set aside; a missing file or a plain upgrade stays
    // silent.
    EXPECT_EQ(store.notice().empty(), !c.moved_aside) << store.notice();
    EXPECT_EQ(user_version(file), market_data::STORE_SCHEMA_VERSION);
    // Whatever the file was before, the store must be usable afterwards, so each case ends with a
    // write and a read.
    market_data::StoredSeries s;
    s.bars = small_bars();
    store.replace("005930", s);
    ASSERT_TRUE(store.series("005930"));
  }
}

// A file of the first schema (bars only), as the program before the flow rows left it.
TEST(Store, FirstSchemaFileIsMigratedKeepingItsBars) {
  testsupport::TempDir dir;
  const auto file = dir / "v1.sqlite3";
  // Values sit in numbered slots, and the series row names them in order, joined by newlines: c0
  // is Open and c1 is Close. The NULL in c1 of day 20817 must therefore come back as a NaN close
  // on 30 December.
  run_sql(file,
          "PRAGMA journal_mode=WAL;"
          "CREATE TABLE series(code TEXT PRIMARY KEY, covered_from INTEGER NOT NULL, fetched_on INTEGER NOT NULL,"
          "  fetched_at INTEGER NOT NULL, columns TEXT NOT NULL) WITHOUT ROWID;"
          "CREATE TABLE bars(code TEXT NOT NULL, day INTEGER NOT NULL,"
          "  c0 REAL, c1 REAL, c2 REAL, c3 REAL, c4 REAL, c5 REAL, c6 REAL, c7 REAL,"
          "  PRIMARY KEY(code, day)) WITHOUT ROWID;"
          // 2026-12-30 is day 20817 of the epoch.
          "INSERT INTO series VALUES('005930', 20000, 20817, 99, 'Open' || char(10) || 'Close');"
          "INSERT INTO bars VALUES('005930', 20816, 1.5, 2.5, NULL, NULL, NULL, NULL, NULL, NULL);"
          "INSERT INTO bars VALUES('005930', 20817, 3.5, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
          "PRAGMA user_version=1;");
  ASSERT_EQ(user_version(file), 1);
  {
    market_data::Store store(file);
    EXPECT_EQ(store.notice(), "");
    // The version is written as a number here, so raising STORE_SCHEMA_VERSION means changing this
    // line as well.
    EXPECT_EQ(user_version(file), 2);
    auto got = store.series("005930");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->fetched_on, core::make_date(2026, 12, 30));
    EXPECT_EQ(got->fetched_at, 99);
    Bars want;
    want.dates = {core::make_date(2026, 12, 29), core::make_date(2026, 12, 30)};
    want.columns = {{"Open", {1.5, 3.5}}, {"Close", {2.5, std::nan("")}}};
    EXPECT_TRUE(same_bars(got->bars, want));
    EXPECT_FALSE(store.flow("005930"));
    // The first schema has no table for flow rows, so this write succeeds only if the migration
    // has added one.
    market_data::StoredFlow f;
    f.rows = {flow_row(core::make_date(2026, 12, 30), 1, 2, 3, 4)};
    store.replace_flow("005930", f);
  }
  // Opened again at the new version: nothing migrated twice, the flow kept.
  market_data::Store store(file);
  EXPECT_EQ(store.notice(), "");
  ASSERT_TRUE(store.flow("005930"));
  EXPECT_EQ(store.flow("005930")->rows.size(), 1u);
  EXPECT_EQ(store.series("005930")->bars.dates.size(), 2u);
}

// The reader against the sample market, with the client's day pinned to the market's.
class StoreOnSampleMarket : public ::testing::Test {
 protected:
  void SetUp() override {
    today::pin(DAY);
    start_market(DAY);
  }
  void TearDown() override { market.reset(); }
  void start_market(Date day) {
    // An earlier market is destroyed before the next is constructed. With the assignment alone,
    // the new one would be built while the old still existed.
    market.reset();
    sample_market::ServerOptions o;
    o.world.today = day;
    market = std::make_unique<sample_market::SampleMarket>(o);
    market->start();
    // The address is taken after start(), and from here on the live sources ask the sample market.
    sources::point_all_at(market->address());
  }
  // With a reuse time of zero, each read goes to the source at least for the tail, which makes the
  // fetch counts below predictable.
  std::shared_ptr<market_data::StoredReader> stored_reader() {
    market_data::StoredReaderOptions o;
    o.reuse_within = std::chrono::seconds(0);
    return std::make_shared<market_data::StoredReader>(market_data::make_live_reader(),
                                                       std::make_shared<market_data::Store>(dir / "s.sqlite3"), o);
  }
  // The reference answer: a new LiveReader with no store in front of it. Its requests do not
  // appear in the counts of the reader under test.
  static Bars whole(const std::string& code, Date start, Date end) {
    return market_data::LiveReader().daily(code, start, end);
  }

  // Each test gets a new fixture object and with it a new folder, so every test begins with an
  // empty store.
  testsupport::TempDir dir;
  std::unique_ptr<sample_market::SampleMarket> market;
};

// Three codes of the Korean market and one of the US market. The expected counts use
// std::size(CODES), so a code added here needs no other change.
const char* const CODES[] = {"005930", "035720", "AAPL", "069500"};

TEST_F(StoreOnSampleMarket, IncrementalAnswersEqualWholeFetchesAcrossNewDays) {
  // First a week ago: the store ends there.
  const Date week_ago = DAY - std::chrono::days(7);
  const Date start = DAY - std::chrono::days(3 * 365);
  // The market already stands at DAY; only the client's day is set back, so the store is filled as
  // if the program had last run a week earlier.
  today::pin(week_ago);
  auto r = stored_reader();
  for (const char* code : CODES) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(same_bars(r->daily(code, start, week_ago), whole(code, start, week_ago)));
    // The same question again: now the store has the history, and the answer put together from it
    // and a tail must still equal a whole fetch.
    EXPECT_TRUE(same_bars(r->daily(code, start, week_ago), whole(code, start, week_ago)));
  }
  // Four codes read twice make eight fetches, of which the first for each code, four in all, are
  // whole ones.
  EXPECT_EQ(r->counts().full_fetches, std::size(CODES));
  EXPECT_EQ(r->counts().fetches, 2 * std::size(CODES));

  // Today: only the new days are fetched, and the answer is still whole.
  today::pin(DAY);
  for (const char* code : CODES) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(same_bars(r->daily(code, start, DAY), whole(code, start, DAY)));
    // A later start and an earlier end are cut from the store.
    const Date s2 = DAY - std::chrono::days(200), e2 = DAY - std::chrono::days(20);
    EXPECT_TRUE(same_bars(r->daily(code, s2, e2), whole(code, s2, e2)));
  }
  // Still four: neither the week of new days nor the narrower range caused another whole fetch.
  EXPECT_EQ(r->counts().full_fetches, std::size(CODES));
  // An earlier start than the store covers is a whole fetch.
  const Date earlier = start - std::chrono::days(100);
  EXPECT_TRUE(same_bars(r->daily("005930", earlier, DAY), whole("005930", earlier, DAY)));
  EXPECT_EQ(r->counts().full_fetches, std::size(CODES) + 1);
}

TEST_F(StoreOnSampleMarket, ReuseWindowAnswersFromTheStoreAlone) {
  std::int64_t clock = 1000;
  market_data::StoredReaderOptions o;
  o.reuse_within = std::chrono::seconds(600);
  // The lambda holds a reference to clock, so setting the variable moves the reader's time without
  // any waiting.
  o.now = [&clock] { return clock; };
  market_data::StoredReader r(market_data::make_live_reader(), std::make_shared<market_data::Store>(dir / "s.sqlite3"),
                              o);
  const Date start = DAY - std::chrono::days(365);
  const Bars want = whole("005930", start, DAY);
  struct Step {
    std::int64_t at;
    size_t fetches;
  };
  // The first read stores at 1000. At 1599 the data is 599 seconds old and is reused; at 1600 it
  // is exactly 600 and is fetched again. That restarts the window, so 1700 is answered from the
  // store.
  for (const Step& st : {Step{1000, 1}, Step{1599, 1}, Step{1600, 2}, Step{1700, 2}}) {
    clock = st.at;
    EXPECT_TRUE(same_bars(r.daily("005930", start, DAY), want));
    EXPECT_EQ(r.counts().fetches, st.fetches) << "at " << st.at;
  }
}

// Writes go in behind the requests: a code read again at once, on any thread, finds its bars;
// the store holds every code once the writes are flushed, also for another opener of the file.
TEST_F(StoreOnSampleMarket, ReadsAfterWritesFindTheirBarsOnEveryThread) {
  const Date start = DAY - std::chrono::days(365);
  auto r = stored_reader();
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  // code is captured by value because the loop variable changes while the threads run; everything
  // else is shared by reference.
  for (const char* code : CODES)
    threads.emplace_back([&, code] {
      const Bars first = r->daily(code, start, DAY);
      // Two empty answers would be equal as well, so the first must also hold bars. Each thread
      // adds 1 or 0, and the sum is checked on the main thread.
      same += same_bars(r->daily(code, start, DAY), first) && !first.empty();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(same.load(), static_cast<int>(std::size(CODES)));
  EXPECT_EQ(r->counts().full_fetches, std::size(CODES));  // the second reads were only the tails
  EXPECT_EQ(r->counts().fetches, 2 * std::size(CODES));
  // The flush has to come before the next line, which opens the same file through a second store
  // and counts what has been written.
  r->flush();
  EXPECT_EQ(market_data::Store(dir / "s.sqlite3").code_count(), std::size(CODES));
  EXPECT_EQ(r->store_error(), "");
}

TEST_F(StoreOnSampleMarket, SplitRewritingThePastFetchesTheWholeHistoryAgain) {
  const Date start = DAY - std::chrono::days(2 * 365);
  auto r = stored_reader();
  for (const char* code : {"005930", "AAPL"}) {
    SCOPED_TRACE(code);
    r->daily(code, start, DAY);
    // Taken inside the loop because the counter runs on from code to code: it is 1 here for 005930
    // and 3 for AAPL, each split having added one.
    const auto before = r->counts().full_fetches;
    // The split takes effect on the last trading day: every stored bar before it changes.
    const Date last = whole(code, start, DAY).dates.back();
    // The source now gives other values for days the store already holds, so joining a new tail to
    // the old rows would mix two price scales.
    market->world().script_split(code, last, 2);
    const Bars got = r->daily(code, start, DAY);
    EXPECT_EQ(r->counts().full_fetches, before + 1);
    EXPECT_TRUE(same_bars(got, whole(code, start, DAY)));
    // And the store holds the new history: the next answer agrees without a whole fetch.
    EXPECT_TRUE(same_bars(r->daily(code, start, DAY), whole(code, start, DAY)));
    EXPECT_EQ(r->counts().full_fetches, before + 1);
  }
  market->world().clear_splits();
}

TEST_F(StoreOnSampleMarket, OutageAnswersFromTheStoreOnlyWhereAllowed) {
  const Date start = DAY - std::chrono::days(365);
  auto r = stored_reader();
  // This read fills the store while the sources still answer; the fallback below has nothing else
  // to draw on.
  const Bars want = r->daily("005930", start, DAY);
  for (const char* route : {"naver_fchart", "naver_api", "naver_mobile", "yahoo_chart"})
    market->knobs().add_fault({route, sample_market::FaultKind::Http5xx, -1});

  // A screening asks without a fallback: the failure reaches it.
  EXPECT_THROW(r->daily("005930", start, DAY), market_data::Error);
  {
    // The fallback is not handed to the reader: its being alive in this block is what allows
    // stored answers. It also records how far the data used reaches.
    market_data::StoredFallback fallback;
    EXPECT_TRUE(same_bars(r->daily("005930", start, DAY), want));
    ASSERT_TRUE(fallback.used_until());
    // The day reported is that of the last stored bar, not the end that was asked for.
    EXPECT_EQ(*fallback.used_until(), want.dates.back());
    EXPECT_EQ(fallback.line(), "저장된 시세 기준 (" + core::iso_date(want.dates.back()) +
                                   "까지) — 시세 서버에 연결하지 못했습니다");
    // A code never stored still fails.
    EXPECT_THROW(r->daily("000660", start, DAY), market_data::Error);
  }
  market->knobs().clear_faults();
}

}  // namespace
