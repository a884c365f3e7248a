#include "screening/screening.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <shared_mutex>

#include "engine/price_data.h"
#include "market_data/reader.h"
#include "platform/atomic_file.h"
#include "platform/numfmt.h"
#include "platform/pool.h"
#include "platform/storage.h"

namespace screener {

std::filesystem::path TOP3_CACHE_PATH() {
  return storage::program_file("이달의_추천종목.txt");
}

core::PriceTable _fetch_daily_bounded(const std::string& code, double years, double timeout) {
  if (std::isinf(timeout) && timeout > 0) return core::fetch_daily(code, years);
  const double seconds = timeout > 0 ? timeout : 0;  // NaN and negatives: no time at all
  market_data::ScopedTimeLimit limit(std::chrono::duration_cast<market_data::ScopedTimeLimit::Clock::duration>(
      std::chrono::duration<double>(seconds)));
  try {
    return core::fetch_daily(code, years);
  } catch (const std::exception&) {
    // Whatever the reader says about a request cut at the limit, the cause is the limit.
    if (limit.expired()) throw FetchTimeout(code + " 조회 시간 초과");
    throw;
  }
}

std::optional<Hit> screen_one(const std::string& code, const std::string& name, double timeout) {
  core::PriceTable daily;
  try {
    daily = _fetch_daily_bounded(code, SCREEN_YEARS, timeout);
  } catch (const FetchTimeout&) {
    return std::nullopt;
  }
  return screen_check(code, name, daily);
}

void rank_hits(std::vector<Hit>& hits) {
  // A missing score ranks last instead of breaking the ordering.
  auto key = [](double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; };
  std::stable_sort(hits.begin(), hits.end(), [&key](const Hit& a, const Hit& b) {
    const double ab = key(a.blended_score), bb = key(b.blended_score);
    if (ab != bb) return ab > bb;
    return key(a.score) > key(b.score);
  });
}

std::vector<Hit> screen_universe(const std::vector<UniverseEntry>& universe, const ScreenFn& check,
                                 const ProgressFn& progress_cb, const StopFn& should_stop, int max_workers) {
  std::vector<Hit> hits;
  const size_t total = universe.size();
  if (total == 0) return hits;

  // Entries start only while no stop question is being asked, and none starts once one was
  // answered yes: a stop cancels exactly the entries not started at that moment.
  std::shared_mutex gate;
  std::atomic<bool> stopped{false};
  {
    pool::Pool<std::optional<Hit>> workers(static_cast<size_t>(std::max(1, max_workers)));
    for (const UniverseEntry& e : universe) {
      workers.submit([&check, &gate, &stopped, &e]() -> std::optional<Hit> {
        {
          std::shared_lock lock(gate);
          if (stopped.load()) return std::nullopt;
        }
        return check(e.code, e.name);
      });
    }
    size_t finished = 0;
    while (auto outcome = workers.next()) {
      ++finished;
      // An entry whose check raised simply gives no hit.
      if (outcome->ok() && outcome->result && *outcome->result) {
        Hit hit = std::move(**outcome->result);
        hit.theme = universe[outcome->index].theme;
        hits.push_back(std::move(hit));
      }
      if (progress_cb) progress_cb(finished, total, hits);
      bool stop = false;
      if (should_stop) {
        std::unique_lock lock(gate);
        stop = should_stop();
        if (stop) stopped = true;
      }
      if (stop) {
        workers.cancel();
        break;
      }
    }
    // Leaving the block waits for the entries still running; their results are not taken.
  }
  rank_hits(hits);
  return hits;
}

std::vector<Hit> screen_all_themes(const ProgressFn& progress_cb, const UniverseFn& universe_cb,
                                   const StopFn& should_stop, int max_workers) {
  const std::vector<UniverseEntry> universe = get_theme_universe();
  if (universe_cb) universe_cb(universe);
  return screen_universe(
      universe, [](const std::string& code, const std::string& name) { return screen_one(code, name); }, progress_cb,
      should_stop, max_workers);
}

std::string plain_decimal(double v) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return numfmt::plain(v);
  return std::string(buf, end);
}

std::string top3_cache_text(const std::vector<Hit>& hits, core::Date today) {
  const std::string iso = core::iso_date(today);
  std::string out = "기준월:" + iso.substr(0, 7) + "\n생성일:" + iso;
  for (const Hit& h : hits) {
    out += "\n" + h.code + "," + h.name + "," + plain_decimal(h.price) + "," + plain_decimal(h.high_52w) + "," +
           h.signal + "," + numfmt::format(h.score, ".2f") + "," + h.theme;
  }
  return out;
}

void save_top3_cache(const std::vector<Hit>& hits) {
  atomic_file::write(TOP3_CACHE_PATH(), top3_cache_text(hits, core::today_local()));
}

}  // namespace screener
