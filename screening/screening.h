#pragma once
// The screening run: every universe entry through the same rule-based check as the analysis
// (position, signal, verdict, and for breakouts and bounces the price-action blend), keeping the
// plain 매수검토 hits, ranked; and the month's result file 이달의_추천종목.txt.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "market_data/reader.h"
#include "model/price_table.h"
#include "screening/screen_check.h"
#include "screening/universe.h"

namespace screener {

// Longest wait, in seconds, for one stock's daily bars.
inline constexpr double FETCH_TIMEOUT_SECONDS = 20;
// Years of daily bars a screening check loads (enough for the 252-bar high and the indicators).
inline constexpr double SCREEN_YEARS = 1.3;
inline constexpr int SCREEN_MAX_WORKERS = 20;

std::filesystem::path TOP3_CACHE_PATH();  // program folder / 이달의_추천종목.txt

// One entry's daily bars could not be had: the source did not answer, or its answer could not
// be read (as against "no data for this code", an empty table, and the rules saying no).
class FetchError : public market_data::Error {
 public:
  using market_data::Error::Error;
};

// "{code} 조회 시간 초과": the daily bars did not arrive in time.
class FetchTimeout : public FetchError {
 public:
  using FetchError::FetchError;
};

// A run in which the price sources did not answer: so many checked entries ended in a fetch
// error that "no hits" would say nothing about the market. The text is the user's message.
class PriceSourcesDown : public std::runtime_error {
 public:
  PriceSourcesDown(size_t failed, size_t checked);
  size_t failed() const { return failed_; }
  size_t checked() const { return checked_; }

 private:
  size_t failed_, checked_;
};

// A run is a failure when at least this share (in percent) of its checked entries ended in a
// fetch error, or when its first OUTAGE_EARLY_ENTRIES finished entries all did (it stops there
// instead of working through the whole universe on dead sources).
inline constexpr size_t OUTAGE_SHARE_PERCENT = 80;
inline constexpr size_t OUTAGE_EARLY_ENTRIES = 30;

// Daily bars of `code` whose download has a limit of its own: every request the reader makes
// for it ends by `timeout` seconds from now, so nothing is left running after a time-out.
// Throws FetchTimeout when the limit passes, and the reader's error when it fails sooner.
core::PriceTable _fetch_daily_bounded(const std::string& code, double years = SCREEN_YEARS,
                                      double timeout = FETCH_TIMEOUT_SECONDS);

// The hit record of one stock (theme left empty), or nothing when it does not pass. A failed
// download of its bars (FetchTimeout after `timeout`, any other failure of the reader) throws
// FetchError; errors of the analysis reach the caller as they are.
std::optional<Hit> screen_one(const std::string& code, const std::string& name, double timeout = FETCH_TIMEOUT_SECONDS);

// (finished, total, hits so far in the order found); the same list every time.
using ProgressFn = std::function<void(size_t, size_t, const std::vector<Hit>&)>;
using UniverseFn = std::function<void(const std::vector<UniverseEntry>&)>;
using StopFn = std::function<bool()>;
using ScreenFn = std::function<std::optional<Hit>(const std::string& code, const std::string& name)>;

// The run: builds the universe (get_theme_universe; its failure is thrown before any stock is
// checked), hands it to universe_cb, checks every entry with screen_one on a pool of max_workers
// threads (started in universe order), and returns the hits ranked by blended score, then
// momentum score (stable). After every finished entry, progress_cb, then should_stop; a true
// answer cancels the entries not started and drops the results of the running ones. Every
// callback is called on the calling thread, one at a time. Callbacks may be empty. Throws
// PriceSourcesDown when the checks' FetchErrors show an outage (see OUTAGE_SHARE_PERCENT);
// a run the caller stopped is never one.
std::vector<Hit> screen_all_themes(const ProgressFn& progress_cb = {}, const UniverseFn& universe_cb = {},
                                   const StopFn& should_stop = {}, int max_workers = SCREEN_MAX_WORKERS);

// The run's loop over a given universe and check (screen_all_themes after the universe is built).
std::vector<Hit> screen_universe(const std::vector<UniverseEntry>& universe, const ScreenFn& check,
                                 const ProgressFn& progress_cb = {}, const StopFn& should_stop = {},
                                 int max_workers = SCREEN_MAX_WORKERS);

// Hits by (blended_score, score), both descending; equal hits keep their order.
void rank_hits(std::vector<Hit>& hits);

// The month's result file: "기준월:YYYY-MM", "생성일:YYYY-MM-DD", then one line per hit in the
// given order (code,name,price,high_52w,signal,score with two decimals,theme; no quoting),
// LF-separated, no LF after the last line, UTF-8 without BOM; replaced atomically. Throws
// std::runtime_error (Korean) when it cannot be written.
void save_top3_cache(const std::vector<Hit>& hits);
// The file's text for `today` (what save_top3_cache writes).
std::string top3_cache_text(const std::vector<Hit>& hits, core::Date today);

// A price as a plain decimal number: the shortest digits that read back the same, no exponent,
// no thousands separators ("71500", "189.46").
std::string plain_decimal(double v);

}  // namespace screener
