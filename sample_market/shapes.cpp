#include "sample_market/shapes.h"

#include <cmath>

namespace sample_market {

ShapeIntent shape_intent(Shape s) {
  switch (s) {
    case Shape::BreakoutNewHigh:
      return {"S-돌파", "P-신고가"};
    case Shape::BreakoutMidRange:
      return {"S-돌파", "P-중립"};
    case Shape::BounceSupport:
      return {"S-반등", "P-지지"};
    case Shape::BounceMixed:
      return {"S-반등", "P-혼조"};
    case Shape::BreakdownMid:
      return {"S-이탈", "P-중립"};
    case Shape::BreakdownSupport:
      return {"S-이탈", "P-지지"};
    case Shape::DivergenceTop:
      return {"S-경고", "P-신고가"};
    case Shape::DivergenceResist:
      return {"S-경고", "P-저항"};
    case Shape::QuietNewHigh:
      return {"S-관망", "P-신고가"};
    case Shape::QuietResist:
      return {"S-관망", "P-저항"};
    case Shape::QuietSupport:
      return {"S-관망", "P-지지"};
    case Shape::QuietMid:
      return {"S-관망", "P-중립"};
    case Shape::QuietMixed:
      return {"S-관망", "P-혼조"};
    default:
      return {"", ""};
  }
}

std::string_view shape_name(Shape s) {
  switch (s) {
    case Shape::BreakoutNewHigh:
      return "breakout to a new high";
    case Shape::BreakoutMidRange:
      return "breakout below an old high";
    case Shape::BounceSupport:
      return "rebound from support";
    case Shape::BounceMixed:
      return "rebound between support and resistance";
    case Shape::BreakdownMid:
      return "support broken, mid-range";
    case Shape::BreakdownSupport:
      return "support broken onto a lower support";
    case Shape::DivergenceTop:
      return "bearish divergence at the top";
    case Shape::DivergenceResist:
      return "bearish divergence under resistance";
    case Shape::QuietNewHigh:
      return "steady climb at a new high";
    case Shape::QuietResist:
      return "drifting under resistance";
    case Shape::QuietSupport:
      return "drifting onto support";
    case Shape::QuietMid:
      return "drifting mid-range";
    case Shape::QuietMixed:
      return "narrow range";
    default:
      return "random walk";
  }
}

namespace detail {

namespace {

// Builds a tail leg by leg: each leg moves log-linearly from the last close to its target,
// with a little noise inside the leg and none at its end (the turning points stay exact).
class Builder {
 public:
  explicit Builder(Rng& rng) : rng_(rng) {}

  Builder& start(double level) {
    t_.bars.push_back(TailBar{level, 1, 0, 0.004, 0, {}, {}});
    return *this;
  }

  Builder& leg(int n, double target, int pin = 0, double noise = 0.0025, double vol = 1.0, double wick = 0.004) {
    const double from = t_.bars.back().close;
    for (int k = 1; k <= n; ++k) {
      TailBar b;
      const double f = static_cast<double>(k) / n;
      b.close = from * std::pow(target / from, f);
      if (k < n) {
        b.noise = noise * rng_.uniform(-1, 1);
        b.close *= 1 + b.noise;
      }
      b.vol = vol;
      b.wick = wick;
      if (k == n) b.pin = pin;
      t_.bars.push_back(b);
    }
    return *this;
  }

  // Fixes the last bar's low or high (same units as the closes).
  Builder& low(double v) {
    t_.bars.back().low = v;
    return *this;
  }
  Builder& high(double v) {
    t_.bars.back().high = v;
    return *this;
  }
  Builder& last_volume(double multiple) {
    t_.last_volume_vs_average = multiple;
    return *this;
  }

  Tail done() { return std::move(t_); }

 private:
  Rng& rng_;
  Tail t_;
};

constexpr int P = 1, T = -1;

}  // namespace

// Levels are in units of the top of the opening climb. Every tail opens with that climb, from
// well above the history (whose highs stay below the tail's start), so the levels the engine
// finds near the last close are the ones drawn here.
Tail build_tail(Shape shape, Rng& rng) {
  Builder b(rng);
  const double climb = rng.uniform(1.28, 1.38);
  const int climb_bars = 45 + rng.below(16);
  b.start(1.0 / climb).leg(climb_bars, 1.0, 0, 0.002);
  switch (shape) {
    case Shape::BreakoutNewHigh:
      b.leg(10, 1.10, P).leg(8, 1.012, T).leg(10, 1.0835).leg(1, 1.1385, 0, 0, 3.0).last_volume(3.0);
      break;
    case Shape::BreakoutMidRange:
      b.leg(12, 1.25, P).leg(25, 0.80, T).leg(10, 0.95, P).leg(8, 0.87, T).leg(10, 0.935);
      b.leg(1, 0.975, 0, 0, 3.0).last_volume(3.0);
      break;
    case Shape::BounceSupport:
      b.leg(8, 1.15, P).leg(10, 1.00, T).leg(9, 1.12, P).leg(9, 1.000).low(0.992);
      b.leg(1, 1.018, 0, 0, 1.6).last_volume(1.6);
      break;
    case Shape::BounceMixed:
      b.leg(8, 1.16, P).leg(10, 1.00, T).leg(10, 1.14, P).leg(6, 1.03, T, 0.001).leg(6, 1.04, P, 0.0003, 1, 0.002);
      b.leg(7, 1.000, 0, 0.001).low(0.992).leg(1, 1.018, 0, 0, 1.6).last_volume(1.6);
      break;
    case Shape::BreakdownMid:
      b.leg(10, 1.20, P).leg(13, 1.00, T).leg(10, 1.10, P).leg(9, 1.02);
      b.leg(1, 1.005, 0, 0, 1.3).leg(1, 0.985, 0, 0, 1.5).leg(1, 0.96, 0, 0, 1.8);
      break;
    case Shape::BreakdownSupport:
      b.leg(8, 0.94, T).leg(10, 1.18, P).leg(10, 1.00, T).leg(9, 1.10, P).leg(9, 1.02);
      b.leg(1, 1.005, 0, 0, 1.3).leg(1, 0.985, 0, 0, 1.5).leg(1, 0.96, 0, 0, 1.8);
      break;
    case Shape::DivergenceTop:
      b.leg(12, 1.25, P, 0.002, 1.4).leg(6, 1.17, T).leg(14, 1.27, P, 0.002, 0.8).leg(7, 1.245, 0, 0.0015);
      break;
    case Shape::DivergenceResist:
      // The second high is a shooting star: its wick tops the first high, its close does not.
      b.leg(10, 1.30, P).leg(14, 0.90, T).leg(30, 1.10, P, 0.0015, 1.3).leg(7, 1.035, T).leg(10, 1.07, 0, 0.003);
      b.leg(1, 1.075, P, 0, 1.2).high(1.12).leg(6, 1.085, 0, 0.001, 0.8);
      break;
    case Shape::QuietNewHigh:
      b.leg(40, 1.25, 0, 0.002, 1.0, 0.003);
      break;
    case Shape::QuietResist:
      b.leg(10, 1.25, P).leg(15, 1.00, T).leg(12, 1.12, P).leg(8, 1.05, T).leg(10, 1.095, 0, 0.0015, 0.9, 0.003);
      break;
    case Shape::QuietSupport:
      b.leg(8, 1.16, P).leg(12, 1.00, T).leg(10, 1.12, P).leg(14, 1.02, 0, 0.0015, 0.8, 0.003);
      b.last_volume(0.7);
      break;
    case Shape::QuietMid:
      b.leg(10, 1.22, P).leg(14, 0.98, T).leg(24, 1.10, 0, 0.002, 0.9, 0.003);
      break;
    case Shape::QuietMixed:
      b.leg(10, 1.25, P).leg(12, 1.00, T).leg(10, 1.045, P, 0.001).leg(18, 1.0225, 0, 0.0003, 0.7, 0.002);
      b.last_volume(0.7);
      break;
    default:
      break;
  }
  return b.done();
}

}  // namespace detail

}  // namespace sample_market
