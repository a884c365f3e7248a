#pragma once
// Test and benchmark knobs of the sample market: a fixed latency per request and faults per
// route. Thread-safe; may be changed while the server runs.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sample_market {

enum class FaultKind {
  Stall,      // accept the request, never answer (until the stall limit or the server stops)
  Reset,      // drop the connection with a TCP reset, no answer
  Http5xx,    // answer 503 with a short text body
  Malformed,  // answer 200 with an HTML maintenance page instead of the service's format
  Truncated,  // announce the full body, send half of it, close
  Oversized,  // answer 200 with a body far larger than any real answer
  Trickle,    // the real answer, its body sent one byte at a time (one per trickle interval)
  RateLimit,  // beyond N requests within a second, answer 429 with Retry-After: 1
};

std::string_view fault_name(FaultKind kind);

struct Fault {
  // A service name ("naver_fchart": every path under "/naver_fchart/") or a path prefix
  // ("/naver_fchart/sise.nhn").
  std::string route;
  FaultKind kind = FaultKind::Http5xx;
  int remaining = -1;  // requests it still applies to; -1 = every request
  int per_second = 0;  // RateLimit: requests let through in each second
  std::chrono::steady_clock::time_point window{};
  int in_window = 0;
};

// "ROUTE=KIND" or "ROUTE=KIND:N" (only the next N requests). KIND is stall, reset, 5xx (or
// 500, 503), malformed, truncated, oversized or trickle; "ROUTE=ratelimit:N" lets N requests a
// second through. Throws std::invalid_argument with a Korean text.
Fault parse_fault(std::string_view spec);

class Knobs {
 public:
  void set_latency(std::chrono::milliseconds latency);
  std::chrono::milliseconds latency() const;

  void add_fault(Fault fault);
  void clear_faults();
  // The fault for a request path (the longest matching route wins), counting one use of it.
  std::optional<FaultKind> take_fault(std::string_view path);
  // Requests answered 429 by a RateLimit fault.
  long rate_limited() const;

  // How long a stalled request is held (default 120 s; stopping the server or the client
  // closing its connection ends it sooner).
  void set_stall_limit(std::chrono::milliseconds limit);
  std::chrono::milliseconds stall_limit() const;
  // Whether answers are gzip-compressed for clients that accept it, as the services do (default
  // on). A benchmark of the client's concurrency may turn it off to leave out the server's work.
  void set_compress(bool on);
  bool compress() const;
  // Size of an oversized body (default 256 MiB).
  void set_oversize_bytes(std::size_t bytes);
  std::size_t oversize_bytes() const;
  // Pause between two bytes of a trickled body (default 1 s).
  void set_trickle_interval(std::chrono::milliseconds interval);
  std::chrono::milliseconds trickle_interval() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::milliseconds latency_{0};
  std::chrono::milliseconds stall_limit_{120000};
  std::size_t oversize_bytes_ = 256u << 20;
  std::chrono::milliseconds trickle_interval_{1000};
  bool compress_ = true;
  std::vector<Fault> faults_;
  long rate_limited_ = 0;
};

}  // namespace sample_market
