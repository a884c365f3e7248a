/*
 * Keeps daily bars and investor-flow rows in an SQLite file, with one head row per code and one
 * row per code and day. The constructor opens, checks and migrates the file; if that fails, it
 * moves the file aside and starts an empty one. After that, each public call that uses the
 * database holds mutex_ for its whole length, because the connection does no locking of its own.
 * Changes run inside a Transaction, so a code's head and its rows change together or not at all.
 * The write_ helpers take neither the lock nor a transaction: their callers must hold both.
 */
#include "market_data/store.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "platform/storage.h"

namespace market_data {

namespace {

// Must match c0 to c7 in the bars table and in the SQL that reads and writes it.
constexpr int MAX_COLUMNS = 8;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Each entry takes the schema from the version before it to the next one.
const char* const MIGRATIONS[] = {
    // 0 -> 1
    "CREATE TABLE series("
    "  code TEXT PRIMARY KEY,"
    "  covered_from INTEGER NOT NULL,"
    "  fetched_on INTEGER NOT NULL,"
    "  fetched_at INTEGER NOT NULL,"
    "  columns TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE bars("
    "  code TEXT NOT NULL, day INTEGER NOT NULL,"
    "  c0 REAL, c1 REAL, c2 REAL, c3 REAL, c4 REAL, c5 REAL, c6 REAL, c7 REAL,"
    "  PRIMARY KEY(code, day)) WITHOUT ROWID;",
    // 1 -> 2: the investor-flow rows
    "CREATE TABLE flow_series("
    "  code TEXT PRIMARY KEY,"
    "  fetched_on INTEGER NOT NULL,"
    "  fetched_at INTEGER NOT NULL,"
    "  complete INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE flow("
    "  code TEXT NOT NULL, day INTEGER NOT NULL,"
    "  institution REAL, foreigner REAL, held REAL, rate REAL,"
    "  PRIMARY KEY(code, day)) WITHOUT ROWID;",
};
// MIGRATIONS[v] leads from version v to v+1, so a new entry needs a higher STORE_SCHEMA_VERSION,
// and the build stops if the two disagree.
static_assert(std::size(MIGRATIONS) == STORE_SCHEMA_VERSION);

// Days are stored as integers in date order, which ORDER BY day and the day comparisons in the SQL
// rely on.
long long day_number(core::Date d) {
  return d.time_since_epoch().count();
}
core::Date from_day_number(long long n) {
  return core::Date(std::chrono::days(n));
}

// Position matters: the name at index k describes column ck of the bars table. The names are split
// at newlines again on reading, so a name must not contain one.
std::string join_columns(const Bars& b) {
  std::string out;
  for (const auto& [name, values] : b.columns) {
    if (!out.empty()) out += '\n';
    out += name;
  }
  return out;
}

std::vector<std::string> split_columns(const std::string& text) {
  std::vector<std::string> out;
  // Without this, an empty text would come back as one column with an empty name instead of no
  // columns.
  if (text.empty()) return out;
  size_t from = 0;
  while (true) {
    size_t at = text.find('\n', from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

// Owns one prepared statement and finalizes it on every way out, exceptions included. As in SQLite
// itself, bound parameters count from 1 and result columns from 0.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("저장된 시세를 읽지 못했습니다: ") + sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, long long v) { sqlite3_bind_int64(st_, i, v); }
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before step() runs.
  void bind(int i, const std::string& v) { sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  void bind_real(int i, double v) {
    // SQLite keeps no NaN: a missing value is NULL.
    if (std::isnan(v))
      sqlite3_bind_null(st_, i);
    else
      sqlite3_bind_double(st_, i, v);
  }
  void bind_null(int i) { sqlite3_bind_null(st_, i); }
  // True while there is a row.
  bool step() {
    // An INSERT, UPDATE or DELETE does all its work in one call and returns false; errors from
    // either reading or writing throw.
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("저장된 시세를 읽지 못했습니다: ") + sqlite3_errmsg(db_));
  }
  void reset() {
    // A statement that has been stepped must be reset before new values can be bound. Clearing the
    // bindings sets them to NULL, so no value carries over to the next row.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  long long integer(int i) { return sqlite3_column_int64(st_, i); }
  bool is_null(int i) { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
  // SQLite would return 0.0 for NULL, which would look like a real price, so a missing value is
  // turned back into NaN.
  double real(int i) { return is_null(i) ? NaN : sqlite3_column_double(st_, i); }
  std::string text(int i) {
    const auto* p = sqlite3_column_text(st_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i))) : "";
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// Rolls back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through the changes.
  explicit Transaction(sqlite3* db) : db_(db) { run("BEGIN IMMEDIATE"); }
  ~Transaction() {
    // The result is ignored because this may run while an exception is already on its way, and a
    // destructor must not throw a second one.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    run("COMMIT");
    // Set only after COMMIT has succeeded, so a failed commit is still rolled back.
    done_ = true;
  }

 private:
  void run(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("저장된 시세를 쓰지 못했습니다: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  bool done_ = false;
};

// Marks failures while opening the file, the only kind open_or_rebuild answers by starting a new
// file. Errors in later reads and writes are plain runtime_errors and leave the file in place.
struct Unusable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

Store::Store(std::filesystem::path file) : path_(std::move(file)) {
  std::error_code ec;
  // A failure here is not reported on its own; opening the file then fails and gives the error.
  std::filesystem::create_directories(path_.parent_path(), ec);
  open_or_rebuild();
}

Store::~Store() {
  close();
}

std::string Store::notice() const {
  std::lock_guard lock(mutex_);
  return notice_;
}

void Store::close() {
  if (db_) sqlite3_close_v2(db_);
  // Clearing the pointer lets close() be called again and lets open_file() start afresh after a
  // failure.
  db_ = nullptr;
}

void Store::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before it is freed.
    std::string what = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw Unusable(what);
  }
}

void Store::open_file() {
  const std::string name = storage::to_utf8(path_);
  // NOMUTEX turns off SQLite's own locking of the connection, so mutex_ has to keep threads apart.
  // A failed open can still leave a handle that needs closing; a null one means there was no
  // memory for it.
  if (sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string what = db_ ? sqlite3_errmsg(db_) : "메모리 부족";
    close();
    throw Unusable(what);
  }
  // Waits up to 5 seconds for a lock held by another connection before a call fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  // A damaged header shows here already (SQLITE_NOTADB); damaged pages show in the check.
  exec("PRAGMA journal_mode=WAL");
  // With WAL, NORMAL can lose the latest commits in a power cut but keeps the database consistent.
  exec("PRAGMA synchronous=NORMAL");
  int version = 0;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK) throw Unusable(sqlite3_errmsg(db_));
    // A newly created file reports 0, so it runs through all the migrations.
    if (sqlite3_step(st) == SQLITE_ROW) version = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  // A file with a later schema is not converted down; it is moved aside like a damaged one.
  if (version > STORE_SCHEMA_VERSION || version < 0) throw Unusable("새 버전 프로그램의 저장 파일입니다");
  {
    sqlite3_stmt* st = nullptr;
    // quick_check gives a single row "ok" for a sound file and descriptions of problems otherwise,
    // so the first row is enough.
    bool ok = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW &&
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
    sqlite3_finalize(st);
    if (!ok) throw Unusable("파일이 손상되었습니다");
  }
  // Each step has its own transaction, with the version number written inside it. An interrupted
  // upgrade therefore stays at the last finished version and goes on from there at the next open;
  // a file at version 1 runs only MIGRATIONS[1].
  for (int v = version; v < STORE_SCHEMA_VERSION; ++v) {
    exec("BEGIN IMMEDIATE");
    try {
      exec(MIGRATIONS[v]);
      exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
      exec("COMMIT");
    } catch (...) {
      // Called directly and not through exec(), so a failed rollback can't replace the error being
      // rethrown.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

void Store::open_or_rebuild() {
  try {
    open_file();
    return;
  } catch (const Unusable& e) {
    // The handle must be closed before the file is renamed.
    close();
    // The store is a copy of what the sources give: keep the old file for a look, start anew.
    std::filesystem::path aside = path_;
    aside += ".손상됨";
    std::error_code ec;
    // An earlier file set aside under this name is replaced, so only the latest is kept.
    std::filesystem::rename(path_, aside, ec);
    // The WAL and its index belong to the old database and must leave with it, so that the new
    // file doesn't start beside them.
    for (const char* side : {"-wal", "-shm"}) {
      std::filesystem::path p = path_;
      p += side;
      std::filesystem::path q = aside;
      q += side;
      // Removes side files from an earlier move even when there is none to rename now, so they
      // aren't paired with this database.
      std::filesystem::remove(q, ec);
      std::filesystem::rename(p, q, ec);
    }
    notice_ = "저장된 시세 파일을 읽을 수 없어(" + std::string(e.what()) + ") " + storage::to_utf8(aside) +
              " 로 옮겨 두고 새로 만들었습니다.";
  }
  try {
    open_file();
  } catch (const Unusable& e) {
    // The constructor is about to throw, so the destructor won't run and the handle has to be
    // closed here.
    close();
    throw std::runtime_error("저장된 시세 파일을 만들 수 없습니다: " + storage::to_utf8(path_) + " (" + e.what() + ")");
  }
}

// Returns nullopt when the code has no head row; a head without bars gives a series with empty
// dates. Both queries run under one lock, so no other call on this Store can change the bars
// between them.
std::optional<StoredSeries> Store::series(const std::string& code) {
  std::lock_guard lock(mutex_);
  StoredSeries s;
  std::vector<std::string> names;
  {
    Statement head(db_, "SELECT covered_from, fetched_on, fetched_at, columns FROM series WHERE code=?");
    head.bind(1, code);
    if (!head.step()) return std::nullopt;
    s.covered_from = from_day_number(head.integer(0));
    s.fetched_on = from_day_number(head.integer(1));
    s.fetched_at = head.integer(2);
    names = split_columns(head.text(3));
  }
  if (names.size() > MAX_COLUMNS) return std::nullopt;
  for (const auto& n : names) s.bars.columns.emplace_back(n, std::vector<double>{});
  Statement rows(db_, "SELECT day, c0, c1, c2, c3, c4, c5, c6, c7 FROM bars WHERE code=? ORDER BY day");
  rows.bind(1, code);
  while (rows.step()) {
    s.bars.dates.push_back(from_day_number(rows.integer(0)));
    // Result column 0 is the day, so the name at index 2 reads c2 from result column 3. NULLs are
    // pushed as NaN, which keeps each column as long as the dates.
    for (size_t k = 0; k < names.size(); ++k) s.bars.columns[k].second.push_back(rows.real(static_cast<int>(k) + 1));
  }
  return s;
}

// Replaces the whole head row. After a merge the tail's covered_from and column names thus stand
// for the older bars too, so the caller must pass values that hold for the whole series, with the
// columns in the stored order.
void Store::write_head(const std::string& code, const StoredSeries& s) {
  Statement st(db_,
               "INSERT OR REPLACE INTO series(code, covered_from, fetched_on, fetched_at, columns) VALUES(?,?,?,?,?)");
  st.bind(1, code);
  st.bind(2, day_number(s.covered_from));
  st.bind(3, day_number(s.fetched_on));
  st.bind(4, s.fetched_at);
  st.bind(5, join_columns(s.bars));
  st.step();
}

void Store::write_bars(const std::string& code, const Bars& bars) {
  Statement st(db_, "INSERT OR REPLACE INTO bars(code, day, c0, c1, c2, c3, c4, c5, c6, c7) VALUES(?,?,?,?,?,?,?,?,?,?)");
  for (size_t i = 0; i < bars.dates.size(); ++i) {
    st.bind(1, code);
    st.bind(2, day_number(bars.dates[i]));
    for (size_t k = 0; k < MAX_COLUMNS; ++k) {
      // Parameters 1 and 2 are the code and the day, so c0 is parameter 3. Columns that are absent
      // or shorter than the dates are written as NULL.
      const int at = static_cast<int>(k) + 3;
      if (k < bars.columns.size() && i < bars.columns[k].second.size())
        st.bind_real(at, bars.columns[k].second[i]);
      else
        st.bind_null(at);
    }
    st.step();
    st.reset();
  }
}

void Store::replace(const std::string& code, const StoredSeries& s) {
  if (s.bars.columns.size() > MAX_COLUMNS) return;  // not kept; the caller still has the bars
  std::lock_guard lock(mutex_);
  // Declared after the lock, so on an exception the rollback finishes before another thread can
  // use the connection.
  Transaction tx(db_);
  {
    // Days missing from the new series would otherwise survive, since the inserts only overwrite
    // days they contain.
    Statement del(db_, "DELETE FROM bars WHERE code=?");
    del.bind(1, code);
    del.step();
  }
  write_head(code, s);
  write_bars(code, s.bars);
  tx.commit();
}

void Store::merge(const std::string& code, const StoredSeries& tail) {
  if (tail.bars.columns.size() > MAX_COLUMNS) return;
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // Everything from the tail's first day on is replaced, so the dates must be oldest first. With
  // days 1 to 10 stored and a tail of 8 to 12, days 1 to 7 stay and 8 to 10 give way to the tail,
  // even where it skips a day. An empty tail only renews the head.
  if (!tail.bars.dates.empty()) {
    Statement del(db_, "DELETE FROM bars WHERE code=? AND day>=?");
    del.bind(1, code);
    del.bind(2, day_number(tail.bars.dates.front()));
    del.step();
  }
  write_head(code, tail);
  write_bars(code, tail.bars);
  tx.commit();
}

std::optional<StoredFlow> Store::flow(const std::string& code) {
  std::lock_guard lock(mutex_);
  StoredFlow f;
  {
    Statement head(db_, "SELECT fetched_on, fetched_at, complete FROM flow_series WHERE code=?");
    head.bind(1, code);
    if (!head.step()) return std::nullopt;
    f.fetched_on = from_day_number(head.integer(0));
    f.fetched_at = head.integer(1);
    f.complete = head.integer(2) != 0;
  }
  Statement rows(db_, "SELECT day, institution, foreigner, held, rate FROM flow WHERE code=? ORDER BY day");
  rows.bind(1, code);
  while (rows.step())
    f.rows.push_back(FlowRow{from_day_number(rows.integer(0)), rows.real(1), rows.real(2), rows.real(3), rows.real(4)});
  return f;
}

// The head is replaced too, so after a merge the tail's `complete` speaks for all the stored rows
// of the code.
void Store::write_flow(const std::string& code, const StoredFlow& f) {
  {
    Statement head(db_, "INSERT OR REPLACE INTO flow_series(code, fetched_on, fetched_at, complete) VALUES(?,?,?,?)");
    head.bind(1, code);
    head.bind(2, day_number(f.fetched_on));
    head.bind(3, f.fetched_at);
    head.bind(4, f.complete ? 1 : 0);
    head.step();
  }
  Statement st(db_, "INSERT OR REPLACE INTO flow(code, day, institution, foreigner, held, rate) VALUES(?,?,?,?,?,?)");
  for (const FlowRow& r : f.rows) {
    st.bind(1, code);
    st.bind(2, day_number(r.day));
    st.bind_real(3, r.institution);
    st.bind_real(4, r.foreigner);
    st.bind_real(5, r.held);
    st.bind_real(6, r.rate);
    st.step();
    st.reset();
  }
}

void Store::replace_flow(const std::string& code, const StoredFlow& f) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  {
    Statement del(db_, "DELETE FROM flow WHERE code=?");
    del.bind(1, code);
    del.step();
  }
  write_flow(code, f);
  tx.commit();
}

void Store::merge_flow(const std::string& code, const StoredFlow& tail) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // As in merge(), front() sets the cut, so the rows must come oldest first; with no rows, only
  // the head changes.
  if (!tail.rows.empty()) {
    Statement del(db_, "DELETE FROM flow WHERE code=? AND day>=?");
    del.bind(1, code);
    del.bind(2, day_number(tail.rows.front().day));
    del.step();
  }
  write_flow(code, tail);
  tx.commit();
}

void Store::prune(core::Date keep_from, core::Date flow_keep_from) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  {
    // The day keep_from itself stays.
    Statement del(db_, "DELETE FROM bars WHERE day<?");
    del.bind(1, day_number(keep_from));
    del.step();
  }
  {
    // Moves the start of coverage up so that it doesn't claim the days just deleted: with
    // keep_from 150, a start of 100 becomes 150 and one of 200 stays.
    Statement up(db_, "UPDATE series SET covered_from=? WHERE covered_from<?");
    up.bind(1, day_number(keep_from));
    up.bind(2, day_number(keep_from));
    up.step();
  }
  {
    // A flow that loses its oldest rows no longer reaches the source's first day.
    Statement up(db_, "UPDATE flow_series SET complete=0 WHERE code IN (SELECT DISTINCT code FROM flow WHERE day<?)");
    // Has to run before the delete below, because it finds the affected codes by the very rows
    // that are about to go.
    up.bind(1, day_number(flow_keep_from));
    up.step();
  }
  {
    Statement del(db_, "DELETE FROM flow WHERE day<?");
    del.bind(1, day_number(flow_keep_from));
    del.step();
  }
  tx.commit();
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  // Each temporary Statement is finalized at the end of its line, so none is still open at the
  // commit or the VACUUM.
  Statement(db_, "DELETE FROM bars").step();
  Statement(db_, "DELETE FROM series").step();
  Statement(db_, "DELETE FROM flow").step();
  Statement(db_, "DELETE FROM flow_series").step();
  tx.commit();
  // VACUUM can't run inside a transaction, so it follows the commit. The result is ignored because
  // the rows are already gone and this step only shrinks the files.
  sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE); VACUUM;", nullptr, nullptr, nullptr);
}

size_t Store::code_count() {
  std::lock_guard lock(mutex_);
  // Counts the heads of bar series; a code that has only flow rows is not included. COUNT(*)
  // always yields a row, so the result of step() needs no check.
  Statement st(db_, "SELECT COUNT(*) FROM series");
  st.step();
  return static_cast<size_t>(st.integer(0));
}

std::filesystem::path store_path(bool demo) {
  // The demo has its own file, which keeps its bars apart from the others.
  return storage::stock_shared_dir() / storage::from_utf8(demo ? "시세저장소_데모.sqlite3" : "시세저장소.sqlite3");
}

}  // namespace market_data
