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

PriceSourcesDown::PriceSourcesDown(size_t failed, size_t checked)
    : std::runtime_error("시세 정보 서버가 응답하지 않아 스크리닝을 마치지 못했습니다 (확인한 " +
                         std::to_string(checked) + "개 종목 중 " + std::to_string(failed) +
                         "개의 시세를 가져오지 못함). 잠시 후 다시 실행해주세요. 이전 결과는 그대로 두었습니다."),
      failed_(failed),
      checked_(checked) {}

std::optional<Hit> screen_one(const std::string& code, const std::string& name, double timeout) {
  core::PriceTable daily;
  try {
    daily = _fetch_daily_bounded(code, SCREEN_YEARS, timeout);
  } catch (const FetchError&) {
    throw;
  } catch (const std::exception& e) {
    // Whatever the reader threw, the bars did not come: the run counts it as a fetch error.
    throw FetchError(e.what());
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
  size_t finished = 0, fetch_failed = 0;
  bool user_stop = false, outage = false;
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
    while (auto outcome = workers.next()) {
      ++finished;
      // An entry whose check raised simply gives no hit; a failed download is counted.
      if (!outcome->ok()) {
        try {
          std::rethrow_exception(outcome->error);
        } catch (const FetchError&) {
          ++fetch_failed;
        } catch (...) {
        }
      } else if (outcome->result && *outcome->result) {
        Hit hit = std::move(**outcome->result);
        hit.theme = universe[outcome->index].theme;
        hits.push_back(std::move(hit));
      }
      if (progress_cb) progress_cb(finished, total, hits);
      bool stop = false;
      {
        std::unique_lock lock(gate);
        if (should_stop) stop = should_stop();
        // The first entries all failing: the sources are down, the rest would only wait on them.
        if (!stop && finished == OUTAGE_EARLY_ENTRIES && fetch_failed == finished) outage = true;
        if (stop || outage) stopped = true;
      }
      user_stop = stop;
      if (stop || outage) {
        workers.cancel();
        break;
      }
    }
    // Leaving the block waits for the entries still running; their results are not taken.
  }
  if (!user_stop && finished > 0 && fetch_failed * 100 >= OUTAGE_SHARE_PERCENT * finished) outage = true;
  if (outage) throw PriceSourcesDown(fetch_failed, finished);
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
