/*
 * Holds the adjustable behaviour of a sample market: latency, injected faults, and the settings
 * for stalled, oversized, trickled and compressed answers. parse_fault turns an option's text into
 * a Fault, add_fault stores it, and take_fault picks the one that applies to a request path and
 * uses up its count. The Knobs methods here take the same mutex, so settings can change while
 * other threads read them.
 */
#include "sample_market/knobs.h"

#include <algorithm>
#include <stdexcept>

namespace sample_market {

// The names are spellings that parse_fault accepts. The empty result after the switch is reached
// only by a value outside the listed kinds.
std::string_view fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::Stall:
      return "stall";
    case FaultKind::Reset:
      return "reset";
    case FaultKind::Http5xx:
      return "5xx";
    case FaultKind::Malformed:
      return "malformed";
    case FaultKind::Truncated:
      return "truncated";
    case FaultKind::Oversized:
      return "oversized";
    case FaultKind::Trickle:
      return "trickle";
    case FaultKind::RateLimit:
      return "ratelimit";
  }
  return "";
}

// Splits at the first '=' and then at the first ':' after it: `naver=5xx:3` gives route "naver",
// kind Http5xx and remaining 3. Without a count, remaining keeps the default that Fault gives it.
Fault parse_fault(std::string_view spec) {
  const auto bad = [&](const std::string& why) {
    return std::invalid_argument("--demo-fault 값이 올바르지 않습니다 (" + std::string(spec) + "): " + why);
  };
  const size_t eq = spec.find('=');
  if (eq == std::string_view::npos || eq == 0) throw bad("경로=종류 형식이어야 합니다");
  Fault f;
  f.route = std::string(spec.substr(0, eq));
  std::string_view kind = spec.substr(eq + 1);
  if (const size_t colon = kind.find(':'); colon != std::string_view::npos) {
    const std::string n(kind.substr(colon + 1));
    kind = kind.substr(0, colon);
    size_t used = 0;
    int count = 0;
    try {
      count = std::stoi(n, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stoi stops at the first character it cannot use, so "3x" leaves used at 1 against a size of
    // 2 and is refused. An empty count needs its own test, because used and the size are then both
    // 0.
    if (used != n.size() || n.empty() || count <= 0) throw bad("횟수는 1 이상의 정수여야 합니다");
    f.remaining = count;
  }
  if (kind == "stall") {
    f.kind = FaultKind::Stall;
  } else if (kind == "reset") {
    f.kind = FaultKind::Reset;
  } else if (kind == "5xx" || kind == "500" || kind == "503") {
    f.kind = FaultKind::Http5xx;
  } else if (kind == "malformed") {
    f.kind = FaultKind::Malformed;
  } else if (kind == "truncated") {
    f.kind = FaultKind::Truncated;
  } else if (kind == "oversized") {
    f.kind = FaultKind::Oversized;
  } else if (kind == "trickle") {
    f.kind = FaultKind::Trickle;
  } else if (kind == "ratelimit") {
    // For this kind the number is a rate, not a count of requests to hit. `ratelimit:5` ends with
    // per_second 5 and remaining -1, which take_fault neither skips as spent nor counts down.
    if (f.remaining <= 0) throw bad("ratelimit 에는 초당 허용 요청 수가 필요합니다 (ratelimit:N)");
    f.kind = FaultKind::RateLimit;
    f.per_second = f.remaining;
    f.remaining = -1;
  } else {
    throw bad("종류는 stall, reset, 5xx, malformed, truncated, oversized, trickle, ratelimit 중 하나입니다");
  }
  return f;
}

void Knobs::set_latency(std::chrono::milliseconds latency) {
  std::lock_guard lock(mutex_);
  latency_ = latency < std::chrono::milliseconds{0} ? std::chrono::milliseconds{0} : latency;
}

std::chrono::milliseconds Knobs::latency() const {
  std::lock_guard lock(mutex_);
  return latency_;
}

void Knobs::add_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void Knobs::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

namespace {
// The length of the route's match against the path, or 0 when it does not apply.
size_t match_length(const std::string& route, std::string_view path) {
  if (route.empty()) return 0;
  // A route with a leading slash is a plain text prefix, so "/naver" also matches "/naver_api"; a
  // bare service name must end at a path segment.
  if (route.front() == '/') return path.substr(0, route.size()) == route ? route.size() : 0;
  const std::string prefix = "/" + route;
  if (path.substr(0, prefix.size()) != prefix) return 0;
  if (path.size() > prefix.size() && path[prefix.size()] != '/') return 0;  // "/naver" must not take "/naver_api"
  // The added slash counts, so routes "naver" and "/naver" both score 6 for "/naver/x".
  return prefix.size();
}
}  // namespace

// The longest matching route wins, and on equal lengths the fault added first, since a later one
// must be strictly longer. A length of 0 never beats the starting value.
std::optional<FaultKind> Knobs::take_fault(std::string_view path) {
  std::lock_guard lock(mutex_);
  Fault* best = nullptr;
  size_t best_len = 0;
  for (auto& f : faults_) {
    // Spent faults stay in the list but are passed over, so a shorter route can take effect once a
    // longer one has run out.
    if (f.remaining == 0) continue;
    const size_t len = match_length(f.route, path);
    if (len > best_len) {
      best = &f;
      best_len = len;
    }
  }
  if (!best) return std::nullopt;
  if (best->kind == FaultKind::RateLimit) {
    const auto now = std::chrono::steady_clock::now();
    // The window is fixed, not sliding: it restarts at the first matching request that comes a
    // second or more after the last start.
    if (now - best->window >= std::chrono::seconds(1)) {
      best->window = now;
      best->in_window = 0;
    }
    // With per_second 2, the third request in a window is the first to get the fault. Requests
    // within the limit return at once, without trying a less specific fault.
    if (++best->in_window <= best->per_second) return std::nullopt;
    ++rate_limited_;
    return best->kind;
  }
  // Only a positive count goes down; a negative one means the fault never runs out.
  if (best->remaining > 0) --best->remaining;
  return best->kind;
}

long Knobs::rate_limited() const {
  std::lock_guard lock(mutex_);
  return rate_limited_;
}

void Knobs::set_stall_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  stall_limit_ = limit;
}

std::chrono::milliseconds Knobs::stall_limit() const {
  std::lock_guard lock(mutex_);
  return stall_limit_;
}

void Knobs::set_oversize_bytes(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  oversize_bytes_ = bytes;
}

void Knobs::set_compress(bool on) {
  std::lock_guard lock(mutex_);
  compress_ = on;
}

bool Knobs::compress() const {
  std::lock_guard lock(mutex_);
  return compress_;
}

std::size_t Knobs::oversize_bytes() const {
  std::lock_guard lock(mutex_);
  return oversize_bytes_;
}

void Knobs::set_trickle_interval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  // Keeps at least one millisecond between pieces, so zero or a negative interval is never stored.
  trickle_interval_ = std::max(interval, std::chrono::milliseconds{1});
}

std::chrono::milliseconds Knobs::trickle_interval() const {
  std::lock_guard lock(mutex_);
  return trickle_interval_;
}

}  // namespace sample_market
