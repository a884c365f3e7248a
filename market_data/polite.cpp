/*
 * Sends GET requests through a gate kept for each service and repeats the answers that report
 * throttling. polite_get opens a Slot for each try; the Slot waits for a free place and a start
 * time, and gives the place back before any back-off sleep begins. One mutex guards the shared
 * State: the gates, the configured paces, the back-off scale and the waits going on, which
 * throttle_wait reads for display. The pace setters change the live gates under that mutex and
 * then wake the waiting Slots, so a new pace applies without a restart.
 */
#include "market_data/polite.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "market_data/reader.h"

namespace market_data {

namespace {

using Clock = std::chrono::steady_clock;

struct Gate {
  Pace pace = DEFAULT_PACE;
  int in_flight = 0;
  // Earliest start still free for the next request; it stays unused while per_second is 0.
  Clock::time_point next_start{};
};

struct State {
  std::mutex mutex;
  std::condition_variable cv;
  // Entries are never erased, and std::map keeps references valid across inserts, so a Slot may
  // hold its Gate& while it waits with the mutex released.
  std::map<std::string, Gate> gates;
  // Only services set explicitly; pace_of and restore_pace_settings take a missing entry as
  // DEFAULT_PACE.
  std::map<std::string, Pace> paces;
  std::multiset<Clock::time_point> waits;  // ends of the throttle waits going on
  double backoff_scale = 1;
};

// Never destroyed: detached workers may still pace at exit.
State& state() {
  static State* s = new State();
  return *s;
}

std::atomic<long> g_retries{0};

// Holds one place of the service's gate while alive.
class Slot {
 public:
  explicit Slot(const std::string& service) : service_(service) {
    State& st = state();
    std::unique_lock lock(st.mutex);
    Gate& g = st.gates[service_];
    if (auto it = st.paces.find(service_); it != st.paces.end()) g.pace = it->second;
    // The pace is read again at each wake-up, so raising the concurrency in set_pace lets waiting
    // requests through.
    st.cv.wait(lock, [&] { return g.pace.concurrency <= 0 || g.in_flight < g.pace.concurrency; });
    ++g.in_flight;
    if (g.pace.per_second > 0) {
      const auto now = Clock::now();
      // Start times are reserved under the lock. At 2 per second, three requests arriving together
      // at t get t, t+0.5 s and t+1 s; after an idle spell `now` wins, so unused time isn't saved
      // up for a burst.
      const auto start = std::max(now, g.next_start);
      g.next_start = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / g.pace.per_second));
      // Sleeping with the mutex held would stop every other service too. The place in in_flight
      // stays taken during this sleep.
      lock.unlock();
      std::this_thread::sleep_until(start);
    }
  }
  ~Slot() {
    State& st = state();
    {
      std::lock_guard lock(st.mutex);
      --st.gates[service_].in_flight;
    }
    // All services share one condition variable, so waking a single thread could pick one that
    // waits for another service and leave the right one asleep.
    st.cv.notify_all();
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::string service_;
};

// Retry-After in seconds ("120"); an HTTP date is left to the back-off.
std::optional<double> retry_after(const http::Response& r) {
  const std::string v = r.header("Retry-After");
  double secs = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
  // The whole value must be a number: "120" passes, while "120s" and a date fail. from_chars also
  // accepts "inf" and "nan", which the isfinite test turns away.
  if (v.empty() || ec != std::errc() || p != v.data() + v.size() || !std::isfinite(secs) || secs < 0) return std::nullopt;
  return secs;
}

double jitter() {
  // One generator per thread, so no lock is needed and threads throttled together spread their
  // retries.
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.5, 1.5)(rng);
}

}  // namespace

void set_pace(const std::string& service, Pace pace) {
  State& st = state();
  {
    std::lock_guard lock(st.mutex);
    st.paces[service] = pace;
    // The live gate is updated as well as the setting. Requests already in flight go on; after a
    // lower limit, new ones wait until the count has dropped below it.
    st.gates[service].pace = pace;
  }
  st.cv.notify_all();
}

Pace pace_of(const std::string& service) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  auto it = st.paces.find(service);
  return it == st.paces.end() ? DEFAULT_PACE : it->second;
}

void load_paces(const std::string& text) {
  auto bad = [&](const std::string& why) {
    return std::invalid_argument("요청 속도 설정(RAON_PACE)이 올바르지 않습니다 (" + text + "): " + why);
  };
  // All items are parsed before any is applied, so a bad one throws with the paces unchanged. A
  // service named twice keeps its last value.
  std::map<std::string, Pace> read;
  size_t from = 0;
  while (from < text.size()) {
    size_t comma = text.find(',', from);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(from, comma - from);
    from = comma + 1;
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    if (item.empty()) continue;
    const size_t eq = item.find('='), slash = item.find('/');
    // For "yahoo_chart=5/2", eq is 11 and slash is 13, so the rate lies between them and the
    // concurrency after the slash. An empty name or a slash before the equals sign is refused.
    if (eq == std::string::npos || eq == 0 || slash == std::string::npos || slash < eq)
      throw bad("서비스=초당요청수/동시요청수 형식이어야 합니다");
    Pace p;
    const char* b = item.data() + eq + 1;
    const char* m = item.data() + slash;
    const char* e = item.data() + item.size();
    auto r1 = std::from_chars(b, m, p.per_second);
    auto r2 = std::from_chars(m + 1, e, p.concurrency);
    // Comparing the end pointers refuses leftovers such as "5x/2". The negated >= also catches
    // NaN, which a plain < 0 would let through.
    if (r1.ec != std::errc() || r1.ptr != m || r2.ec != std::errc() || r2.ptr != e || !(p.per_second >= 0) ||
        p.concurrency < 0)
      throw bad("숫자는 0 이상이어야 합니다");
    read[item.substr(0, eq)] = p;
  }
  for (const auto& [service, p] : read) set_pace(service, p);
}

void load_paces_from_env() {
  if (const char* v = std::getenv("RAON_PACE"); v && *v) load_paces(v);
}

void set_backoff_scale_for_tests(double factor) {
  State& st = state();
  std::lock_guard lock(st.mutex);
  st.backoff_scale = factor > 0 ? factor : 1;
}

namespace detail {

PaceSettings pace_settings() {
  State& st = state();
  std::lock_guard lock(st.mutex);
  return {st.paces, st.backoff_scale};
}

void restore_pace_settings(const PaceSettings& settings) {
  State& st = state();
  {
    std::lock_guard lock(st.mutex);
    st.paces = settings.paces;
    st.backoff_scale = settings.backoff_scale;
    // Gates need resetting here because a Slot copies a pace only when `paces` has an entry;
    // otherwise a service dropped from the settings would keep its old pace.
    for (auto& [service, gate] : st.gates) {
      auto it = st.paces.find(service);
      gate.pace = it == st.paces.end() ? DEFAULT_PACE : it->second;
    }
  }
  st.cv.notify_all();
}

}  // namespace detail

std::optional<std::chrono::seconds> throttle_wait() {
  State& st = state();
  std::lock_guard lock(st.mutex);
  if (st.waits.empty()) return std::nullopt;
  const auto left = *st.waits.rbegin() - Clock::now();
  // Rounded up, so 11.2 s left shows as 12. The minimum of 1 covers a wait that has just ended but
  // isn't erased yet.
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

std::string throttle_wait_text() {
  const auto w = throttle_wait();
  return w ? "요청 제한으로 " + std::to_string(w->count()) + "초 대기 중" : std::string();
}

long throttled_retries() {
  return g_retries.load();
}

http::Response polite_get(http::Session& s, const std::string& service, const std::string& url,
                          const http::Options& options) {
  for (int attempt = 1;; ++attempt) {
    http::Response r;
    {
      // The scope frees the place before the back-off below, and also when get throws, so a
      // throttled request doesn't block others while it sleeps.
      Slot slot(service);
      r = s.get(url, options);
    }
    // A 503 without Retry-After is an outage, not a throttle: the caller's fallbacks take it.
    const auto after = retry_after(r);
    if (!(r.status == 429 || (r.status == 503 && after)) || attempt >= MAX_THROTTLED_TRIES) return r;
    double scale = 1;
    {
      std::lock_guard lock(state().mutex);
      scale = state().backoff_scale;
    }
    // Without Retry-After the base doubles from 1 s: the third try gives 4 s, which jitter turns
    // into 2 to 6 s.
    double secs = after ? *after : std::pow(2.0, attempt - 1) * jitter();
    // The cap comes after the scale, so it bounds the actual sleep: a Retry-After of 300 at scale
    // 1 waits 120 s.
    secs = std::min(secs * scale, static_cast<double>(MAX_THROTTLE_WAIT.count()));
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
    // When the wait would reach the thread's time limit, the throttled answer is returned at once
    // instead of sleeping for nothing.
    if (auto end = ScopedTimeLimit::current(); end && until >= *end) return r;
    State& st = state();
    std::multiset<Clock::time_point>::iterator mark;
    {
      std::lock_guard lock(st.mutex);
      mark = st.waits.insert(until);
    }
    ++g_retries;
    std::this_thread::sleep_until(until);
    std::lock_guard lock(st.mutex);
    // Erasing by iterator removes just this wait, even if another thread's wait has the same end.
    st.waits.erase(mark);
  }
}

}  // namespace market_data
