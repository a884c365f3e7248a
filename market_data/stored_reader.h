#pragma once
// A reader that answers daily bars from the local store plus a fetch of only the days after the
// last stored one. The fetch overlaps the last stored bars; when one of them differs (a split or
// another adjustment re-wrote the past) the whole history is fetched again and replaced. The last
// stored bar is never taken as a witness: it may be today's bar before the close, which the next
// fetch replaces. Listings and summaries go straight to the source.
//
// Fetched bars are written to the store by one writer thread of the reader, so that a request's
// worker goes on while the store commits; a read of a code waits for that code's pending write,
// and the store, its error and the reader's end wait for every pending write (also at exit).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "market_data/reader.h"
#include "market_data/store.h"

namespace market_data {

struct StoredReaderOptions {
  // Stored bars fetched again with each request (at least two).
  size_t overlap_bars = 5;
  // A code fetched this recently is answered from the store alone.
  std::chrono::seconds reuse_within{600};
  // Seconds since the epoch (tests set it).
  std::function<std::int64_t()> now;
};

class StoredReader : public Reader {
 public:
  StoredReader(std::shared_ptr<Reader> source, std::shared_ptr<Store> store, StoredReaderOptions options = {});
  std::string name() const override;
  Bars daily(const std::string& code, core::Date start, core::Date end) override;
  Table listing(const std::string& market) override;
  Table annual_financial_summary(const std::string& code) override;

  ~StoredReader() override;
  // The store, once every pending write is in.
  Store& store();
  // Waits until every pending write is in the store.
  void flush() const;
  const StoredReaderOptions& options() const { return options_; }
  // The investor-flow rows stored for the code, if any (core::get_foreign_trading fetches them
  // through the brokerage and keeps them here).
  std::optional<StoredFlow> flow(const std::string& code);
  // Keeps fetched flow rows: in place of all stored ones, or of those from tail's first day on.
  void keep_flow(const std::string& code, const StoredFlow& f, bool whole);
  // Requests sent to the source for daily bars, and how many of them were whole histories.
  struct Counts {
    size_t fetches = 0, full_fetches = 0, from_store = 0;
  };
  Counts counts() const;
  // The last failure to write the store (reads carry on without it), or empty.
  std::string store_error() const;

 private:
  Bars full(const std::string& code, core::Date start, core::Date end, core::Date fetch_end);
  void keep(const std::string& code, const StoredSeries& s, bool whole);
  void write(const std::string& code, const StoredSeries& s, bool whole);
  void write_pending();

  struct Pending {
    std::string code;
    StoredSeries series;
    bool whole;
  };
  mutable std::mutex write_mutex_;
  mutable std::condition_variable written_;
  std::deque<Pending> queue_;
  std::map<std::string, int> pending_;  // writes queued or being made, per code
  size_t busy_ = 0;                     // writes queued or being made
  size_t reading_ = 0;                  // reads of the store going on
  bool stopping_ = false;
  std::thread writer_;

  std::shared_ptr<Reader> source_;
  std::shared_ptr<Store> store_;
  StoredReaderOptions options_;
  mutable std::mutex mutex_;
  Counts counts_;
  std::string store_error_;
};

// While one lives on a thread, a daily-bar request whose source fails is answered from the
// store when it holds bars of the code, and so is an investor-flow request (the analysis tab
// and the holdings check read offline); without one the failure goes to the caller (a
// screening never takes stored bars for fresh).
class StoredFallback {
 public:
  StoredFallback();
  ~StoredFallback();
  StoredFallback(const StoredFallback&) = delete;
  StoredFallback& operator=(const StoredFallback&) = delete;

  // The last stored day of what was answered from the store (the earliest, when several were).
  std::optional<core::Date> used_until() const { return used_until_; }
  // The line the screens show then.
  std::string line() const;

  // The one on this thread, if any.
  static StoredFallback* current();
  // A source failed and stored data until the day was answered instead; the line names the
  // earliest such day.
  void used_stored(core::Date until);

 private:
  std::optional<core::Date> used_until_;
  StoredFallback* previous_;
};

// While one lives on a thread, daily bars and investor flow are asked of the sources themselves,
// with the store neither read nor written: the health check must see whether a source answers,
// not what was stored from it a few minutes ago.
class SourcesOnly {
 public:
  SourcesOnly();
  ~SourcesOnly();
  SourcesOnly(const SourcesOnly&) = delete;
  SourcesOnly& operator=(const SourcesOnly&) = delete;
  static bool active();

 private:
  bool previous_;
};

// "저장된 시세 기준 (2026-12-30까지) — 시세 서버에 연결하지 못했습니다"
std::string offline_line(core::Date until);

// The source with the store in the per-user folder in front of it, pruned of old histories; the
// source alone when no store can be made there. `notice` receives the store's message (a damaged
// file moved aside, or no store at all), if any.
std::shared_ptr<Reader> with_store(std::shared_ptr<Reader> source, const std::filesystem::path& file,
                                   std::string* notice = nullptr);

// The process's reader when it reads through a store, and that store ("저장된 시세 지우기"); the
// reader is none while a SourcesOnly lives on the thread.
StoredReader* current_stored_reader();
Store* current_store();
// Waits until the process's reader has written every fetch to its store (a program that leaves
// at once, without the exit's clean-up, calls it first).
void flush_store();

}  // namespace market_data
