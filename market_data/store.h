#pragma once
// The local market-data store: one SQLite file in the per-user folder holding the daily bars and
// the investor-flow rows of each code as the sources gave them, with the day they were fetched.
// WAL mode, so readers work beside the writer and a kill at any moment leaves the last committed
// state.
//
// Every write of a code's bars or flow rows is one transaction. A file that is not a readable store (damaged,
// or written by a newer program) is moved aside and a new one made; notice() then says so.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "market_data/reader.h"

struct sqlite3;

namespace market_data {

// The schema this program writes (PRAGMA user_version).
inline constexpr int STORE_SCHEMA_VERSION = 2;

// Bars older than this are pruned: the longest history any screen reads is the analysis tab's
// twelve years.
inline constexpr double STORE_KEEP_YEARS = 12.1;
// Flow rows older than this are pruned: the longest flow any screen reads is the chart's 5.5
// years (1,400 trading days), with room for a year of few trading days.
inline constexpr double STORE_FLOW_KEEP_YEARS = 6.5;

struct StoredSeries {
  // The first day the stored history is known complete from (the earliest start asked for; a
  // code may have no bars that early).
  core::Date covered_from{};
  core::Date fetched_on{};       // the calendar day of the last fetch
  std::int64_t fetched_at = 0;   // its time, seconds since the epoch
  Bars bars;
};

// One day of foreign and institutional trading as the brokerage gave it; any value may be missing.
struct FlowRow {
  core::Date day{};
  double institution = core::NaN;  // institutional net buying, shares
  double foreigner = core::NaN;    // foreign net buying, shares
  double held = core::NaN;         // shares held by foreigners at the end of the day
  double rate = core::NaN;         // foreign ownership, percent
};

struct StoredFlow {
  core::Date fetched_on{};
  std::int64_t fetched_at = 0;
  // The oldest row is the source's first day: it has no older page.
  bool complete = false;
  std::vector<FlowRow> rows;  // oldest first, days unique
};

class Store {
 public:
  // Opens (or creates) the file. Never throws for a damaged file: that one is moved aside.
  // Throws std::runtime_error when no store can be made at that place.
  explicit Store(std::filesystem::path file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A message for the user when the file found was moved aside, else empty.
  std::string notice() const;

  std::optional<StoredSeries> series(const std::string& code);
  // Replaces everything stored for the code.
  void replace(const std::string& code, const StoredSeries& s);
  // Replaces the stored bars dated on or after tail's first date by tail, and the fetch fields.
  void merge(const std::string& code, const StoredSeries& tail);
  std::optional<StoredFlow> flow(const std::string& code);
  // Replaces every flow row stored for the code.
  void replace_flow(const std::string& code, const StoredFlow& f);
  // Replaces the stored flow rows dated on or after tail's first day by tail, and the fetch fields.
  void merge_flow(const std::string& code, const StoredFlow& tail);
  // Drops bars dated before keep_from and flow rows dated before flow_keep_from (histories longer
  // than any screen reads).
  void prune(core::Date keep_from, core::Date flow_keep_from);
  // Drops every stored bar and flow row.
  void clear();
  // Number of codes stored.
  size_t code_count();

 private:
  void open_or_rebuild();
  void open_file();
  void close();
  void exec(const char* sql);
  void write_bars(const std::string& code, const Bars& bars);
  void write_head(const std::string& code, const StoredSeries& s);
  void write_flow(const std::string& code, const StoredFlow& f);

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  std::string notice_;
  mutable std::mutex mutex_;
};

// The store's file in the per-user folder (not part of the settings backup); a demo run on the
// sample market keeps its bars in a file of its own.
std::filesystem::path store_path(bool demo = false);

}  // namespace market_data
