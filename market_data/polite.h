#pragma once
// Polite fetching: requests to one service are paced (a rate and a number in flight) and an
// answer of HTTP 429 (or 503 with Retry-After) is waited out (its Retry-After, or an exponential
// back-off with jitter) and tried again, so a burst of a screening never gets the program blocked.
#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "platform/http.h"

namespace market_data {

struct Pace {
  double per_second = 0;  // request starts per second; 0 = no pacing
  int concurrency = 0;    // requests in flight at once; 0 = no limit
};

// The screening's pool runs 20 entries at once; these let it run at full speed on the sample
// market and keep a real host from seeing more than that.
inline constexpr Pace DEFAULT_PACE{0, 20};
// Tries of one request that the server throttles, the first included.
inline constexpr int MAX_THROTTLED_TRIES = 6;
// Longest single wait, whatever Retry-After says.
inline constexpr std::chrono::seconds MAX_THROTTLE_WAIT{120};

void set_pace(const std::string& service, Pace pace);
Pace pace_of(const std::string& service);
// "service=RATE/CONCURRENCY,..." (e.g. "naver_fchart=10/4,yahoo_chart=5/2"), as RAON_PACE holds
// it. Throws std::invalid_argument with a Korean text.
void load_paces(const std::string& text);
// Reads RAON_PACE when set.
void load_paces_from_env();
// Tests: every back-off is multiplied by this (1 restores).
void set_backoff_scale_for_tests(double factor);

namespace detail {
// Tests: the paces set so far (by service) and the back-off scale, to be put back later; a
// service left out of `paces` goes back to DEFAULT_PACE.
struct PaceSettings {
  std::map<std::string, Pace> paces;
  double backoff_scale = 1;
};
PaceSettings pace_settings();
void restore_pace_settings(const PaceSettings& settings);
}  // namespace detail

// How long the longest throttle wait now going on has left, if any.
std::optional<std::chrono::seconds> throttle_wait();
// "요청 제한으로 12초 대기 중" while one goes on, else empty.
std::string throttle_wait_text();
// Requests answered 429/503 and tried again, since the start of the process.
long throttled_retries();

// GET through the service's pace. A throttled answer is tried again until it passes, the tries
// run out or the thread's ScopedTimeLimit would pass during the wait; the last answer is
// returned then (its status tells the caller).
http::Response polite_get(http::Session& s, const std::string& service, const std::string& url,
                          const http::Options& options);

}  // namespace market_data
