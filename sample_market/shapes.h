#pragma once
// Scripted last months of a named share's bars (see Shape in world.h).
#include <optional>
#include <vector>

#include "sample_market/world.h"

namespace sample_market::detail {

struct TailBar {
  double close = 1;                 // in units of the tail's reference level
  double vol = 1;                   // volume multiple of the share's usual volume
  double noise = 0;                 // relative deviation already applied to close (kept for wicks)
  double wick = 0.004;              // largest relative wick beyond open/close
  int pin = 0;                      // +1: this bar must be a swing high, -1: a swing low
  std::optional<double> low, high;  // fixed extremes (same units as close)
};

struct Tail {
  std::vector<TailBar> bars;  // oldest first; bars[0].close is the level the history ends at
  // When > 0 the last bar's volume is this multiple of the mean of the 20 bars before it.
  double last_volume_vs_average = 0;
};

Tail build_tail(Shape shape, Rng& rng);

}  // namespace sample_market::detail
