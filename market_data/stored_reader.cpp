/*
 * Answers daily bars by joining stored history with a short overlapping fetch from the source, and
 * falls back to a whole fetch when the two disagree. A request first waits for queued writes of
 * its own code, then reads the store, decides between stored, tail and full, and queues the new
 * bars for a writer thread started on first need. Write queue, counters and stop flag share
 * write_mutex_ and the condition variable written_; counts and the last store error sit under
 * mutex_. Two thread-local markers, set by scope objects, change the path per thread: one bypasses
 * the store, the other lets stored bars stand in for a failed source.
 */
#include "market_data/stored_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/http.h"
#include "platform/today.h"

namespace market_data {

namespace {

thread_local StoredFallback* t_fallback = nullptr;
thread_local bool t_sources_only = false;

// NaN never equals itself, so two missing values need their own test; otherwise each gap in the
// overlap would look like a rewritten past and force a whole fetch.
bool same_value(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

bool same_names(const Bars& a, const Bars& b) {
  if (a.columns.size() != b.columns.size()) return false;
  for (size_t k = 0; k < a.columns.size(); ++k)
    if (a.columns[k].first != b.columns[k].first) return false;
  return true;
}

// A column may be shorter than the dates; the missing end reads as NaN.
double value_at(const Bars& b, size_t k, size_t i) {
  const auto& v = b.columns[k].second;
  return i < v.size() ? v[i] : std::nan("");
}

// Rows of b dated from start to end.
Bars slice(const Bars& b, core::Date start, core::Date end) {
  const auto from = std::lower_bound(b.dates.begin(), b.dates.end(), start);
  const auto to = std::upper_bound(b.dates.begin(), b.dates.end(), end);
  const size_t i0 = static_cast<size_t>(from - b.dates.begin());
  // When end lies before start, the upper bound can fall below i0; the max turns that into an
  // empty range. The merge in daily relies on it when the tail replaces every stored bar.
  const size_t i1 = std::max(i0, static_cast<size_t>(to - b.dates.begin()));
  Bars out;
  out.dates.assign(b.dates.begin() + static_cast<long>(i0), b.dates.begin() + static_cast<long>(i1));
  for (const auto& [name, values] : b.columns) {
    std::vector<double> v;
    for (size_t i = i0; i < i1; ++i) v.push_back(i < values.size() ? values[i] : std::nan(""));
    out.columns.emplace_back(name, std::move(v));
  }
  return out;
}

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The readers with a writer thread; their pending writes go in before the process ends (the
// programs' readers live for the process and are never destroyed).
struct Writers {
  std::mutex mutex;
  std::set<const StoredReader*> live;
};
// The first call constructs it under the language's guard for local statics, so several readers
// may start their writers at once.
Writers& writers() {
  static Writers* w = new Writers();  // never destroyed: used at exit
  return *w;
}
void flush_at_exit() {
  Writers& w = writers();
  std::lock_guard lock(w.mutex);
  for (const StoredReader* r : w.live) r->flush();
}

}  // namespace

// The former value is put back on destruction, so scopes nest; they must end on the thread that
// began them, in reverse order.
SourcesOnly::SourcesOnly() : previous_(t_sources_only) {
  t_sources_only = true;
}

SourcesOnly::~SourcesOnly() {
  t_sources_only = previous_;
}

bool SourcesOnly::active() {
  return t_sources_only;
}

StoredFallback::StoredFallback() : previous_(t_fallback) {
  t_fallback = this;
}

StoredFallback::~StoredFallback() {
  t_fallback = previous_;
}

StoredFallback* StoredFallback::current() {
  return t_fallback;
}

// Keeps the minimum: after answers stored until 10 March and 7 March, the line names 7 March, a
// day that both reach.
void StoredFallback::used_stored(core::Date until) {
  used_until_ = used_until_ ? std::min(*used_until_, until) : until;
}

std::string StoredFallback::line() const {
  return used_until_ ? offline_line(*used_until_) : std::string();
}

std::string offline_line(core::Date until) {
  return "저장된 시세 기준 (" + core::iso_date(until) + "까지) — 시세 서버에 연결하지 못했습니다";
}

StoredReader::StoredReader(std::shared_ptr<Reader> source, std::shared_ptr<Store> store, StoredReaderOptions options)
    : source_(std::move(source)), store_(std::move(store)), options_(std::move(options)) {
  // The last stored bar is not compared, so an overlap of one would leave nothing to check
  // against.
  options_.overlap_bars = std::max<size_t>(options_.overlap_bars, 2);
  if (!options_.now) options_.now = system_now;
}

StoredReader::~StoredReader() {
  {
    std::lock_guard lock(write_mutex_);
    // Set under the lock so that the writer cannot test its condition, miss the change and then
    // sleep through the notification.
    stopping_ = true;
  }
  written_.notify_all();
  if (writer_.joinable()) {
    writer_.join();
    Writers& w = writers();
    std::lock_guard lock(w.mutex);
    w.live.erase(this);
  }
}

Store& StoredReader::store() {
  flush();
  return *store_;
}

// Waits on busy_ and not on an empty queue, because the writer takes an entry out before it has
// stored it.
void StoredReader::flush() const {
  std::unique_lock lock(write_mutex_);
  written_.wait(lock, [this] { return busy_ == 0; });
}

std::string StoredReader::name() const {
  return source_->name();
}

Table StoredReader::listing(const std::string& market) {
  return source_->listing(market);
}

Table StoredReader::annual_financial_summary(const std::string& code) {
  return source_->annual_financial_summary(code);
}

StoredReader::Counts StoredReader::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

// Flushes first, so a failure of a write still queued is included. The message stays after later
// writes succeed.
std::string StoredReader::store_error() const {
  flush();
  std::lock_guard lock(mutex_);
  return store_error_;
}

void StoredReader::keep(const std::string& code, const StoredSeries& s, bool whole) {
  {
    std::lock_guard lock(write_mutex_);
    if (!writer_.joinable()) {
      {
        Writers& w = writers();
        std::lock_guard live(w.mutex);
        w.live.insert(this);
      }
      static std::once_flag registered;
      std::call_once(registered, [] { std::atexit(flush_at_exit); });
      writer_ = std::thread([this] { write_pending(); });
    }
    queue_.push_back(Pending{code, s, whole});
    // Counted per code, as one code can have several writes waiting; daily waits until the entry
    // is gone.
    ++pending_[code];
    ++busy_;
  }
  written_.notify_all();
}

void StoredReader::write_pending() {
  std::unique_lock lock(write_mutex_);
  for (;;) {
    // Reads go first: the requests wait on them, the writes wait on nobody.
    written_.wait(lock, [this] { return stopping_ || (!queue_.empty() && reading_ == 0); });
    if (queue_.empty()) return;  // stopping, everything written
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    // The commit runs unlocked, so requests can queue bars or begin reads meanwhile. The counts
    // drop only afterwards, which is what makes the waits on them mean "written".
    lock.unlock();
    write(p.code, p.series, p.whole);
    lock.lock();
    if (--pending_[p.code] == 0) pending_.erase(p.code);
    --busy_;
    written_.notify_all();
  }
}

void StoredReader::write(const std::string& code, const StoredSeries& s, bool whole) {
  // The store only saves requests; a full disk must not fail the read that has its bars.
  try {
    if (whole)
      store_->replace(code, s);
    else
      store_->merge(code, s);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    store_error_ = e.what();
  }
}

// Flow rows skip the queue: they are read and written on the caller's thread. A failed read gives
// the same result as no stored rows, with the message left in store_error_.
std::optional<StoredFlow> StoredReader::flow(const std::string& code) {
  try {
    return store_->flow(code);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    store_error_ = e.what();
    return std::nullopt;
  }
}

void StoredReader::keep_flow(const std::string& code, const StoredFlow& f, bool whole) {
  try {
    if (whole)
      store_->replace_flow(code, f);
    else
      store_->merge_flow(code, f);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    store_error_ = e.what();
  }
}

Bars StoredReader::full(const std::string& code, core::Date start, core::Date end, core::Date fetch_end) {
  {
    std::lock_guard lock(mutex_);
    ++counts_.fetches;
    ++counts_.full_fetches;
  }
  StoredSeries s;
  s.bars = source_->daily(code, start, fetch_end);
  // The start asked for, not the first bar's date: a code listed later than start would otherwise
  // count as uncovered and be fetched whole on every request.
  s.covered_from = start;
  s.fetched_on = today::local();
  s.fetched_at = options_.now();
  // An empty answer is not kept, so it cannot wipe stored history.
  if (!s.bars.empty()) keep(code, s, true);
  return fetch_end == end ? std::move(s.bars) : slice(s.bars, start, end);
}

Bars StoredReader::daily(const std::string& code, core::Date start, core::Date end) {
  if (SourcesOnly::active()) return source_->daily(code, start, end);
  if (end < start) return {};
  const core::Date today = today::local();
  // Fetches run up to today at least, so that a merge never drops stored bars after `end`.
  const core::Date fetch_end = std::max(end, today);

  std::optional<StoredSeries> stored;
  {
    std::unique_lock lock(write_mutex_);
    written_.wait(lock, [&] { return !pending_.contains(code); });
    // Raised under the same lock as the wait, which holds the writer back from starting another
    // write until the read is over.
    ++reading_;
  }
  try {
    stored = store_->series(code);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    store_error_ = e.what();
  }
  {
    std::lock_guard lock(write_mutex_);
    --reading_;
  }
  written_.notify_all();
  // Stored bars cannot be extended backwards by a tail, so a start before covered_from needs the
  // whole history. A failed store read also lands here, with stored empty.
  if (!stored || stored->bars.empty() || start < stored->covered_from) {
    try {
      return full(code, start, end, fetch_end);
    } catch (const Error&) {
      if (!t_fallback || !stored || stored->bars.empty()) throw;
    } catch (const http::Error&) {
      if (!t_fallback || !stored || stored->bars.empty()) throw;
    }
    t_fallback->used_stored(stored->bars.dates.back());
    return slice(stored->bars, start, end);
  }

  StoredSeries& s = *stored;
  // Age alone is not enough: bars fetched at 23:55 are only seven minutes old at 00:02, but belong
  // to the day before and are fetched again.
  if (options_.now() - s.fetched_at < options_.reuse_within.count() && s.fetched_on == today) {
    std::lock_guard lock(mutex_);
    ++counts_.from_store;
    return slice(s.bars, start, end);
  }

  const size_t n = s.bars.dates.size();
  // With 100 stored bars and an overlap of 5, k is 95: the fetch starts at bar 95, bars 95 to 98
  // are compared and bar 99 is replaced unchecked. With 5 bars or fewer, k is 0 and all are
  // fetched again.
  const size_t k = n > options_.overlap_bars ? n - options_.overlap_bars : 0;
  StoredSeries tail;
  try {
    {
      std::lock_guard lock(mutex_);
      ++counts_.fetches;
    }
    tail.bars = source_->daily(code, s.bars.dates[k], fetch_end);
  } catch (const Error&) {
    if (!t_fallback) throw;
    t_fallback->used_stored(s.bars.dates.back());
    return slice(s.bars, start, end);
  } catch (const http::Error&) {
    if (!t_fallback) throw;
    t_fallback->used_stored(s.bars.dates.back());
    return slice(s.bars, start, end);
  }

  // Every overlapping bar but the last must come back unchanged, on the same days.
  bool same = same_names(s.bars, tail.bars) && tail.bars.dates.size() >= n - k - 1;
  // The size test above keeps j inside the tail: at least n - k - 1 dates are there, and i stops
  // before n - 1.
  for (size_t i = k; same && i + 1 < n; ++i) {
    const size_t j = i - k;
    if (tail.bars.dates[j] != s.bars.dates[i]) {
      same = false;
      break;
    }
    for (size_t c = 0; c < s.bars.columns.size() && same; ++c)
      same = same_value(value_at(s.bars, c, i), value_at(tail.bars, c, j));
  }
  // Starting from the earlier of start and covered_from keeps a short request from shrinking the
  // stored history. This path counts two fetches, the tail and the full one.
  if (!same || tail.bars.empty()) return slice(full(code, std::min(start, s.covered_from), fetch_end, fetch_end), start, end);

  // The tail itself starts late, but the merged history still reaches back to the old
  // covered_from.
  tail.covered_from = s.covered_from;
  tail.fetched_on = today;
  tail.fetched_at = options_.now();
  keep(code, tail, false);
  // Builds in memory what the queued merge will leave in the store, so the answer need not wait
  // for the commit. Columns pair by index, which same_names has made sure of.
  Bars merged = slice(s.bars, s.bars.dates.front(), s.bars.dates[k] - std::chrono::days(1));
  merged.dates.insert(merged.dates.end(), tail.bars.dates.begin(), tail.bars.dates.end());
  for (size_t c = 0; c < merged.columns.size(); ++c) {
    auto& v = merged.columns[c].second;
    const auto& t = tail.bars.columns[c].second;
    v.insert(v.end(), t.begin(), t.end());
    v.resize(merged.dates.size(), std::nan(""));
  }
  return slice(merged, start, end);
}

std::shared_ptr<Reader> with_store(std::shared_ptr<Reader> source, const std::filesystem::path& file,
                                   std::string* notice) {
  std::shared_ptr<Store> store;
  try {
    store = std::make_shared<Store>(file);
  } catch (const std::exception& e) {
    if (notice) *notice = std::string(e.what()) + " 저장 없이 시세를 받습니다.";
    return source;
  }
  if (notice) *notice = store->notice();
  try {
    // The cast cuts the fraction: 12.1 years give 4419.525, so 4419 days, and 6.5 years give 2374.
    const auto keep_days = static_cast<long long>(STORE_KEEP_YEARS * 365.25);
    const auto flow_keep_days = static_cast<long long>(STORE_FLOW_KEEP_YEARS * 365.25);
    store->prune(today::local() - std::chrono::days(keep_days), today::local() - std::chrono::days(flow_keep_days));
  } catch (const std::exception&) {
    // An old history left in place costs room, not results.
  }
  return std::make_shared<StoredReader>(std::move(source), std::move(store));
}

StoredReader* current_stored_reader() {
  if (SourcesOnly::active()) return nullptr;
  try {
    return dynamic_cast<StoredReader*>(&reader());
  } catch (const Error&) {
    return nullptr;
  }
}

// Goes through store(), so the call blocks until pending writes are in.
Store* current_store() {
  auto* r = current_stored_reader();
  return r ? &r->store() : nullptr;
}

void flush_store() {
  if (auto* r = current_stored_reader()) r->flush();
}

}  // namespace market_data
